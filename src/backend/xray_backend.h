#pragma once
// The connection engine of the Xray core: builds the core configuration from
// the subscription link and a server record, runs the core as a child
// process fed on stdin, relays its output, sweeps stray cores and switches
// the per-user system proxy. Every operation reports by its result and never
// throws.

#include "backend/connection_engine.h"
#include "backend/engine_facilities.h"
#include "common/json.h"

#include <memory>
#include <optional>
#include <string>

namespace kavri {

extern const char* const OS_SYS;     // "win" / "linux"
extern const char* const PROXY_IP;   // "127.0.0.1"
extern const int PROXY_PORT;         // 8080
extern const char* const XRAY_PATH;  // relative to the working directory
extern const char* const SINGBOX_PROBE_PATH;
extern const char* const API;        // "127.0.0.1:10085"

// The engine of the Xray core. Its state (the core path, the chosen ports,
// the elevated-restart flag) is its own: it is set through the facilities
// and the configuration build, and read through the accessors.
class XrayBackend final : public ConnectionEngine {
public:
    explicit XrayBackend(EngineFacilities facilities = EngineFacilities::system_defaults());
    // Stops relaying to the log callback (lines of a core still running go to
    // standard output); does not end the core.
    ~XrayBackend() override;
    XrayBackend(const XrayBackend&) = delete;
    XrayBackend& operator=(const XrayBackend&) = delete;

    // --- configuration builder
    std::optional<Json> generate_xray_config_from_server(const std::optional<Json>& server_data,
                                                         const std::optional<std::string>& subscription_link) override;
    std::optional<Json> _parse_vless_config(const std::string& vless_link, const std::string& server_ip);
    int _find_available_port(int start_port, int end_port);
    std::optional<int> current_http_port() const override;
    std::optional<int> current_socks_port() const override;

    // --- runner
    std::string run(const Json& config, const std::string& mode) override;
    bool run_xray(const Json& config);
    void run_tun(const Json& config_path);
    bool stop_xray() override;
    bool is_running();
    bool core_port_accepts() override;
    bool cleanup();
    void log(const std::string& message);
    bool is_admin_windows();
    bool run_as_admin_windows();
    // The executable every start runs.
    const std::string& xray_path() const;
    // Set, once and for good, when a TUN start launched an elevated instance
    // of the program; nothing waits on it.
    bool close_event() const;

    // --- system proxy switch
    bool set_system_proxy(const std::string& proxy_ip, int proxy_port);
    // A connect may come soon (a server list arrived): what switching the
    // system proxy needs gets ready on a thread of its own, so the first
    // press doesn't wait for it. Once; later calls do nothing.
    void prepare_system_proxy() override;
    bool disable_system_proxy() override;

    // At start-up, before anything else touches the proxy: a proxy left on
    // by an earlier run that ended without switching it off (its record names
    // a process that is gone and a value the proxy still names) is switched
    // off. Never fails its caller.
    void restore_stale_proxy() override;
    // The guard's process id while one runs, else 0.
    long guard_pid() const;

    // The stray-core sweep: ends every process whose name contains "xray" in
    // any letter case, without waiting for them.
    void kill_existing_xray_processes() override;
    // The sweep of the window's construction: when it ended a core (an
    // earlier run ended without its cleanup), a proxy still pointing at
    // 127.0.0.1 and one of the ports this program gives its cores is
    // switched off too.
    void sweep_at_start_up() override;

    // May be called from the reader threads. Once set_log_callback or the
    // destructor has returned, the previous callback is never called again.
    void set_log_callback(LogCallback callback) override;

    // Called on a watcher thread, within moments of the exit, when a core
    // that a start reported as running ends without the engine's stop_xray
    // or sweep ending it. Same lifetime guarantee as the log callback.
    void set_core_exit_callback(CoreExitCallback callback) override;
    // Whether `exit` still concerns the core of the running connection: no
    // start, stop or sweep has come since. A receiver that hears of the exit
    // later, on another thread, checks this first.
    bool is_current_core(const CoreExit& exit) const override;

private:
    // The sweep; true when it ended at least one process.
    bool end_stray_cores();
    // After a start: whether the core came up, accepting on its HTTP
    // inbound within the bound; one that exits, stays silent or finds its
    // port taken has not (and is ended).
    bool core_came_up();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri
