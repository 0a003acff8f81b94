#pragma once
// The connection engine: builds the core configuration from the subscription
// link and a server record, runs the Xray core as a child process fed on
// stdin, relays its output, sweeps stray cores and switches the per-user
// system proxy. Every operation reports by its result and never throws.

#include "common/json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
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
    // How long a start waits for the core to accept on its HTTP inbound (TUN
    // mode: to say "started") before counting a silent but living core as
    // started.
    std::chrono::milliseconds core_ready_bound = std::chrono::seconds(3);
    // Draws a whole number from low to high inclusive for the random port
    // fallback; empty means uniformly at random.
    std::function<int(int low, int high)> random_port;
    // The guard started when the proxy is switched on, and the record of the
    // switched-on proxy; empty leaves either out.
    std::filesystem::path guard_program;
    std::filesystem::path proxy_record;
    static EngineFacilities system_defaults();
};

// A core that a start reported as running and that then ended without the
// engine's stop or sweep ending it.
struct CoreExit {
    long pid = 0;
    std::optional<int> exit_code;  // it exited with this status
    std::optional<int> signal;     // a signal ended it (POSIX)
    std::uint64_t generation = 0;  // which start it came from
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
    // A connect may come soon (a server list arrived): what switching the
    // system proxy needs gets ready on a thread of its own, so the first
    // press doesn't wait for it. Once; later calls do nothing.
    void prepare_system_proxy();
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
    // The sweep of the window's construction: when it ended a core (an
    // earlier run ended without its cleanup), a proxy still pointing at
    // 127.0.0.1 and one of the ports this program gives its cores is
    // switched off too.
    void sweep_at_start_up();

    // May be called from the reader threads. Once set_log_callback or the
    // destructor has returned, the previous callback is never called again.
    using LogCallback = std::function<void(const std::string& line)>;
    void set_log_callback(LogCallback callback);

    // Called on a watcher thread, within moments of the exit, when a core
    // that a start reported as running ends without the engine's stop_xray
    // or sweep ending it. Same lifetime guarantee as the log callback.
    using CoreExitCallback = std::function<void(const CoreExit& exit)>;
    void set_core_exit_callback(CoreExitCallback callback);
    // Whether `exit` still concerns the core of the running connection: no
    // start, stop or sweep has come since. A receiver that hears of the exit
    // later, on another thread, checks this first.
    bool is_current_core(const CoreExit& exit) const;

    std::string os_sys;
    std::string xray_path;  // UTF-8
    std::optional<int> current_http_port;
    std::optional<int> current_socks_port;
    std::atomic<bool> close_event{false};

private:
    // The sweep; true when it ended at least one process.
    bool end_stray_cores();
    // After a start: whether the core came up (accepting on its HTTP inbound,
    // or saying "started" when `on_http_port` is false) rather than exiting.
    bool core_came_up(bool on_http_port);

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
