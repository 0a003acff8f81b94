// Running the core: start with the configuration on stdin, relay its output,
// stop it, and the administrator check and elevated relaunch of TUN mode.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/core_watch.h"
#include "backend/failure_guard.h"
#include "backend/xray_backend.h"
#include "common/paths.h"
#include "platform/child_process.h"
#include "platform/port_probe.h"
#include "platform/privileges.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

namespace kavri {
namespace {

constexpr auto kStopWait = std::chrono::seconds(5);
constexpr size_t kStderrEventChars = 200;
// How long the watcher waits, after the exit, for the streams' last lines.
constexpr auto kStreamGrace = std::chrono::milliseconds(500);
constexpr auto kReadyPollInterval = std::chrono::milliseconds(2);

std::string strip(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

using backend_detail::attempt;
using backend_detail::guarded;

// The bodies of the two reader threads. Each owns its pipe and the relay and
// nothing of the engine, so it may outlive the engine; it drains the pipe to
// the end whatever a line holds, so the core never stalls on a full pipe.
// Calls `on_line` with each stripped, non-empty line until the stream ends.
template <typename OnLine>
void drain_lines(platform::PipeReader& pipe, OnLine on_line) {
    std::string raw;
    for (;;) {
        try {
            if (!pipe.read_line(raw)) return;
        } catch (...) {
            return;
        }
        guarded([&] {
            const std::string line = strip(raw);
            if (!line.empty()) on_line(line);
        });
    }
}

void read_stdout(std::shared_ptr<LogRelay> relay, std::shared_ptr<CoreWatch> watch,
                 std::unique_ptr<platform::PipeReader> pipe) {
    drain_lines(*pipe, [&](const std::string& line) {
        relay->log("Xray: " + line);
        if (lower(line).find("started") != std::string::npos) {
            watch->saw_started_line();
            analytics::record_event("xray_output_started");
        }
    });
    watch->stream_ended();
}

void read_stderr(std::shared_ptr<LogRelay> relay, std::shared_ptr<CoreWatch> watch,
                 std::unique_ptr<platform::PipeReader> pipe) {
    drain_lines(*pipe, [&](const std::string& line) {
        relay->log("Xray Error: " + line);
        analytics::record_event("xray_stderr_error", {{"error_message", utf8_prefix(line, kStderrEventChars)}});
    });
    watch->stream_ended();
}

// The body of the watcher thread of each start: it blocks until the core
// exits, reaps it at once and, when nobody asked for that exit, reports it.
// Like the readers it holds nothing of the engine.
void watch_core(std::shared_ptr<platform::ChildProcess> core, std::shared_ptr<CoreWatch> watch,
                std::shared_ptr<LogRelay> relay, std::shared_ptr<CoreExitRelay> exits) {
    const platform::ExitStatus status = core->wait_until_exit();
    if (watch->finish(status, kStreamGrace)) {
        guarded([&] { relay->log("Xray exited unexpectedly: " + describe_exit(status)); });
        CoreExit exit;
        exit.pid = watch->pid();
        exit.exit_code = status.exit_code;
        exit.signal = status.signal;
        exit.generation = watch->generation();
        exits->report(exit);
    }
    // Last, so that whoever reads it knows the exit has been dealt with.
    guarded([&] { relay->log("Xray process " + std::to_string(watch->pid()) + " ended: " + describe_exit(status)); });
}

enum class Readiness { Ready, Exited, Silent, PortTaken };

// After a start: until the core accepts on its HTTP inbound, it exits, or
// the bound runs out. The port is asked again every couple of milliseconds,
// which costs a refused loopback connection each; an exit ends the wait at
// once. A "started" line alone proves nothing: the proxy will send the
// user's traffic to the port, so the port is what must answer.
// Nothing holds the chosen port between the choice and the core's bind, so
// a port that accepts is only the core's when the core holds its listener:
// another program's listener there would be handed the user's traffic.
Readiness await_ready(CoreWatch& watch, int http_port, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool taken = false;
    for (;;) {
        if (watch.ended()) return Readiness::Exited;
        if (platform::loopback_accepts(http_port)) {
            const auto owner = platform::loopback_listener_owner(http_port, watch.pid());
            if (owner == platform::ListenerOwner::Process || owner == platform::ListenerOwner::Unknown)
                return Readiness::Ready;
            taken = owner == platform::ListenerOwner::Other;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return taken ? Readiness::PortTaken : Readiness::Silent;
        watch.wait_for_news(std::min<std::chrono::steady_clock::duration>(kReadyPollInterval, deadline - now));
    }
}

}  // namespace

std::string XrayBackend::run(const Json& config, const std::string& mode) {
    guarded([&] {
        analytics::record_event("xray_run_started",
                                {{"mode", mode}, {"has_config", !config.is_null() && !config.empty()}});
    });
    if (mode == "tun") {
        if (!is_admin_windows()) {
            if (run_as_admin_windows()) {
                log("Restarting with admin privileges for TUN mode...");
                impl_->close_event = true;
                guarded([&] { analytics::record_event("admin_restart_triggered", {{"mode", mode}}); });
                return "restarting_admin";
            }
            guarded([&] { analytics::record_event("admin_required_failed", {{"mode", mode}}); });
            return "Admin privileges required for TUN mode";
        }
        impl_->guarding->start_ahead();
        if (!run_xray(config) || !core_came_up()) {
            impl_->guarding->release_unused();
            guarded([&] { analytics::record_event("xray_start_failed", {{"mode", mode}}); });
            return "failed_to_start";
        }
        run_tun(config);
        // This client captures no traffic of its own (the probe starts
        // nothing): without the system proxy not one connection would go
        // through the core, so TUN mode switches it on as proxy mode does.
        if (set_system_proxy(PROXY_IP, impl_->http_port.value_or(0))) {
            guarded([&] {
                log("TUN mode: the system proxy carries the traffic to the core");
                analytics::record_event("tun_mode_system_proxy", {{"http_port", impl_->http_port.value_or(0)}});
            });
        }
        guarded([&] { analytics::record_event("xray_started_tun", {{"mode", mode}}); });
        return "xray_started_tun";
    }
    // The system proxy is only pointed at a core that is there: one that
    // exits, or stays silent, before its HTTP inbound accepts is a failed
    // start. The guard that will watch the switch starts meanwhile.
    if (mode == "proxy") impl_->guarding->start_ahead();
    if (!run_xray(config) || !core_came_up()) {
        impl_->guarding->release_unused();
        guarded([&] { analytics::record_event("xray_start_failed", {{"mode", mode}}); });
        return "failed_to_start";
    }
    if (mode == "proxy") set_system_proxy(PROXY_IP, impl_->http_port.value_or(0));
    guarded([&] {
        Json port = impl_->http_port ? Json(*impl_->http_port) : Json("unknown");
        analytics::record_event("xray_started_proxy", {{"mode", mode}, {"http_port", port}});
    });
    return "xray_started_proxy";
}

bool XrayBackend::core_came_up() {
    const std::shared_ptr<CoreWatch> watch = impl_->core_watch;
    if (!watch) return false;
    bool up = false;
    guarded([&] {
        if (!impl_->http_port) {
            // No configuration build chose a port: nothing to point a proxy at.
            log("Xray has no HTTP port to listen on");
            watch->expect_exit();
            if (impl_->xray_process) impl_->xray_process->force_termination();
        } else {
            const int port = *impl_->http_port;
            const auto bound = impl_->facilities.core_ready_bound;
            const Readiness readiness = await_ready(*watch, port, bound);
            if (readiness == Readiness::PortTaken || readiness == Readiness::Silent) {
                // The core never got its port, or never answered on it: it is
                // ended rather than trusted with the user's traffic.
                log(readiness == Readiness::PortTaken
                        ? "Xray's HTTP port " + std::to_string(port) + " is held by another program"
                        : "Xray did not accept on its HTTP port " + std::to_string(port) + " within " +
                              std::to_string(bound.count()) + " ms");
                watch->expect_exit();
                if (impl_->xray_process) impl_->xray_process->force_termination();
            }
            up = readiness == Readiness::Ready && watch->mark_running();
        }
        if (!up) {
            watch->wait_for_end(kStreamGrace);
            const auto status = watch->status();
            log("Xray exited during start-up: " + (status ? describe_exit(*status) : std::string("unknown status")));
        }
    });
    return up;
}

bool XrayBackend::core_port_accepts() {
    const std::shared_ptr<CoreWatch> watch = impl_->core_watch;
    if (!watch || watch->exit_expected() || watch->ended() || !impl_->http_port) return true;
    bool accepts = true;
    guarded([&] {
        switch (platform::loopback_listener_owner(*impl_->http_port, watch->pid())) {
            case platform::ListenerOwner::Process: accepts = true; break;
            // The system wouldn't say: one connection asks the port itself.
            case platform::ListenerOwner::Unknown: accepts = platform::loopback_accepts(*impl_->http_port); break;
            case platform::ListenerOwner::Other:
            case platform::ListenerOwner::Nobody: accepts = false; break;
        }
    });
    return accepts;
}

bool XrayBackend::run_xray(const Json& config) {
    std::string failure;
    const bool ok = attempt(
        [&] {
            log("Starting Xray with in-memory config...");
            analytics::record_event("xray_process_starting", {{"config_type", "in_memory"}});
            const std::string text = serialise_config(config);

            // The previous handle is released, its process left alone (its
            // watcher still reaps it when it ends); the handle stays when the
            // new one can't be started.
            std::shared_ptr<platform::ChildProcess> core =
                platform::ChildProcess::start(path_from_utf8(impl_->xray_path), {"-config", "stdin:"});
            if (impl_->core_watch) impl_->core_watch->expect_exit();
            impl_->xray_process = core;
            auto watch = std::make_shared<CoreWatch>(core->pid(), ++impl_->starts);
            impl_->core_watch = watch;
            auto out = core->take_output();
            auto err = core->take_error();
            std::thread(read_stdout, impl_->relay, watch, std::move(out)).detach();
            std::thread(read_stderr, impl_->relay, watch, std::move(err)).detach();
            std::thread(watch_core, core, watch, impl_->relay, impl_->exit_relay).detach();

            core->write_input(text);
            core->close_input();

            log("Xray process started successfully with in-memory config");
            analytics::record_event("xray_process_started", {{"pid", core->pid()}});
        },
        failure);
    if (!ok) {
        guarded([&] {
            log("Error starting Xray: " + failure);
            analytics::record_event("xray_process_start_error", {{"error", failure}});
        });
    }
    return ok;
}

void XrayBackend::run_tun(const Json& /*config_path*/) {
    std::string failure;
    const bool ok = attempt(
        [&] {
            log("Starting TUN mode...");
            analytics::record_event("tun_mode_starting");
            std::error_code ec;
            if (std::filesystem::exists(SINGBOX_PROBE_PATH, ec)) {
                log("Sing-box found, starting TUN interface...");
                analytics::record_event("singbox_found");
            } else {
                log("Sing-box not found, using Xray only for TUN");
                analytics::record_event("singbox_not_found");
            }
        },
        failure);
    if (!ok) guarded([&] { log("Error starting TUN mode: " + failure); });
}

bool XrayBackend::stop_xray() {
    std::string failure;
    const bool ok = attempt(
        [&] {
            analytics::record_event("xray_stop_started", {{"xray_running", impl_->xray_process != nullptr}});
            disable_system_proxy();
            if (impl_->xray_process) {
                if (impl_->core_watch) impl_->core_watch->expect_exit();
                platform::ChildProcess& core = *impl_->xray_process;
                const long pid = core.pid();
                core.request_termination();
                if (core.wait_for_exit(kStopWait)) {
                    analytics::record_event("xray_terminated", {{"pid", pid}});
                } else {
                    core.force_termination();
                    core.wait_for_exit(std::chrono::milliseconds(500));
                    analytics::record_event("xray_killed", {{"pid", pid}});
                }
                impl_->xray_process.reset();
                log("Xray stopped");
            }
            analytics::record_event("xray_stop_completed");
        },
        failure);
    if (!ok) guarded([&] { log("Error stopping Xray: " + failure); });
    return ok;
}

bool XrayBackend::is_running() {
    bool running = false;
    guarded([&] {
        running = impl_->xray_process && !impl_->xray_process->has_exited();
        analytics::record_event("xray_running_check", {{"is_running", running}});
    });
    return running;
}

bool XrayBackend::cleanup() {
    guarded([&] { analytics::record_event("backend_cleanup_started"); });
    const bool result = stop_xray();
    guarded([&] { analytics::record_event("backend_cleanup_completed", {{"success", result}}); });
    return result;
}

bool XrayBackend::is_admin_windows() {
    bool admin = false;
    std::string failure;
    attempt(
        [&] {
            admin = impl_->facilities.privileges->is_admin();
            analytics::record_event("admin_check", {{"is_admin", admin ? 1 : 0}});
        },
        failure);
    return admin;
}

bool XrayBackend::run_as_admin_windows() {
    bool success = false;
    std::string failure;
    const bool ok = attempt(
        [&] {
            std::vector<std::string> command_line = impl_->facilities.program_arguments;
            const std::string program = platform::own_executable_path();
            if (command_line.empty()) command_line.push_back(program);
            success = impl_->facilities.privileges->launch_elevated(program, command_line);
            analytics::record_event("admin_restart_attempt", {{"success", success}});
        },
        failure);
    if (!ok) {
        guarded([&] { log("Error running as admin: " + failure); });
        return false;
    }
    return success;
}

}  // namespace kavri
