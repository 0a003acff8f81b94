#pragma once
// The connection engine: builds the core configuration from the subscription
// link and a server record, runs the Xray core as a child process fed on
// stdin, relays its output, sweeps stray cores and switches the per-user
// system proxy. Every operation reports by its result and never throws.

#include "common/json.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavri::platform {
class InternetSettings;
class ProcessTable;
class Privileges;
}  // namespace kavri::platform

namespace kavri {

extern const char* const OS_SYS;     // "win" / "linux"
extern const char* const PROXY_IP;   // "127.0.0.1"
extern const int PROXY_PORT;         // 8080
extern const char* const XRAY_PATH;  // relative to the working directory
extern const char* const SINGBOX_PROBE_PATH;
extern const char* const API;        // "127.0.0.1:10085"

// The OS facilities the engine uses; defaults are the real ones.
struct EngineFacilities {
    std::shared_ptr<platform::InternetSettings> internet_settings;
    std::shared_ptr<platform::ProcessTable> process_table;
    std::shared_ptr<platform::Privileges> privileges;
    // For the elevated relaunch: every argument the program received, its own
    // path first. Empty: the own executable path alone.
    std::vector<std::string> program_arguments;
    // The guard started when the proxy is switched on, and the record of the
    // switched-on proxy; empty leaves either out.
    std::filesystem::path guard_program;
    std::filesystem::path proxy_record;
    static EngineFacilities system_defaults();
};

class XrayBackend {
public:
    explicit XrayBackend(EngineFacilities facilities = EngineFacilities::system_defaults());
    // Stops relaying to the log callback (lines of a core still running go to
    // standard output); does not end the core.
    ~XrayBackend();
    XrayBackend(const XrayBackend&) = delete;
    XrayBackend& operator=(const XrayBackend&) = delete;

    // --- configuration builder
    std::optional<Json> generate_xray_config_from_server(const std::optional<Json>& server_data,
                                                         const std::optional<std::string>& subscription_link);
    std::optional<Json> _parse_vless_config(const std::string& vless_link, const std::string& server_ip);
    int _find_available_port(int start_port, int end_port);

    // --- runner
    std::string run(const Json& config, const std::string& mode);
    bool run_xray(const Json& config);
    void run_tun(const Json& config_path);
    bool stop_xray();
    bool is_running();
    bool cleanup();
    void log(const std::string& message);
    bool is_admin_windows();
    bool run_as_admin_windows();

    // --- system proxy switch
    bool set_system_proxy(const std::string& proxy_ip, int proxy_port);
    bool disable_system_proxy();

    // At start-up, before anything else touches the proxy: a proxy left on
    // by an earlier run that ended without switching it off (its record names
    // a process that is gone and a value the proxy still names) is switched
    // off. Never fails its caller.
    void restore_stale_proxy();
    // The guard's process id while one runs, else 0.
    long guard_pid() const;

    // The stray-core sweep: ends every process whose name contains "xray" in
    // any letter case, without waiting for them.
    void kill_existing_xray_processes();

    // May be called from the reader threads. Once set_log_callback or the
    // destructor has returned, the previous callback is never called again.
    using LogCallback = std::function<void(const std::string& line)>;
    void set_log_callback(LogCallback callback);

    std::string os_sys;
    std::string xray_path;
    std::optional<int> current_http_port;
    std::optional<int> current_socks_port;
    std::atomic<bool> close_event{false};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The configuration as it may be printed in a diagnostic line: every secret
// field masked and every VLESS user id (the user's credential) "***".
Json printable_config(const Json& config);

// Serialised form of a configuration: one line, ", " and ": ", non-ASCII raw,
// no trailing line break.
std::string serialise_config(const Json& config);

}  // namespace kavri
