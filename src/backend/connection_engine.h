#pragma once
// The face of a connection engine, as the connection controller and the
// window hold it: build a core configuration, run the core with it (and
// point the system proxy at it), stop it, sweep stray cores, switch the proxy
// off. XrayBackend is the engine of the Xray core; another core, or a stand-in
// that runs in the process, implements the same face. Every operation
// reports by its result and never throws.

#include "common/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kavri {

// A core that a start reported as running and that then ended without the
// engine's stop or sweep ending it.
struct CoreExit {
    long pid = 0;
    std::optional<int> exit_code;  // it exited with this status
    std::optional<int> signal;     // a signal ended it (POSIX)
    std::uint64_t generation = 0;  // which start it came from
};

class ConnectionEngine {
public:
    virtual ~ConnectionEngine() = default;

    // The core's configuration for a server record and the subscription
    // link; empty when either is missing or can't be used. A build that
    // reaches the port choice sets the two local ports below.
    virtual std::optional<Json> generate_xray_config_from_server(const std::optional<Json>& server_data,
                                                                 const std::optional<std::string>& subscription_link) = 0;
    // The local HTTP inbound's port of the latest configuration, and the
    // SOCKS inbound's (the HTTP port plus 1); unset until a build chose them.
    virtual std::optional<int> current_http_port() const = 0;
    virtual std::optional<int> current_socks_port() const = 0;

    // Starts the core on `config` in `mode` ("proxy" and "tun" alike: once
    // the core accepts on its HTTP port, the system proxy is switched to
    // it), and says how it went:
    // "xray_started_proxy", "xray_started_tun", "failed_to_start",
    // "restarting_admin" or why TUN mode is refused.
    virtual std::string run(const Json& config, const std::string& mode) = 0;
    virtual bool stop_xray() = 0;
    // Whether the running core still holds the listener of its HTTP inbound
    // (the port the system proxy names): a kernel query for listening
    // sockets, no connection made, so it can be asked every few seconds.
    // True while no core is meant to be running.
    virtual bool core_port_accepts() = 0;

    // The per-user system proxy: what switching needs gets ready in the
    // background (once); switching off.
    virtual void prepare_system_proxy() = 0;
    virtual bool disable_system_proxy() = 0;
    // At start-up, before anything else touches the proxy: a proxy left on by
    // an earlier run that ended without switching it off gets the settings it
    // replaced back.
    virtual void restore_stale_proxy() = 0;

    // The stray-core sweep: ends every process whose name contains "xray" in
    // any letter case.
    virtual void kill_existing_xray_processes() = 0;
    // The sweep at start-up, which also switches off a proxy still pointing
    // at a port of a core it ended.
    virtual void sweep_at_start_up() = 0;

    // The engine's log lines, possibly from its reader threads. Once a new
    // callback is set (or the engine destroyed), the previous one is never
    // called again.
    using LogCallback = std::function<void(const std::string& line)>;
    virtual void set_log_callback(LogCallback callback) = 0;
    // A core that a start reported as running and that then ended on its
    // own, reported on a watcher thread; the same lifetime guarantee.
    using CoreExitCallback = std::function<void(const CoreExit& exit)>;
    virtual void set_core_exit_callback(CoreExitCallback callback) = 0;
    // Whether `exit` still concerns the core of the running connection: no
    // start, stop or sweep has come since.
    virtual bool is_current_core(const CoreExit& exit) const = 0;
};

// The configuration as it may be printed in a diagnostic line: every secret
// field masked and every VLESS user id (the user's credential) "***".
Json printable_config(const Json& config);

// Serialised form of a configuration: one line, ", " and ": ", non-ASCII raw,
// no trailing line break.
std::string serialise_config(const Json& config);

}  // namespace kavri
