// Running the core: start with the configuration on stdin, relay its output,
// stop it, and the administrator check and elevated relaunch of TUN mode.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/failure_guard.h"
#include "backend/xray_backend.h"
#include "platform/child_process.h"
#include "platform/privileges.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

namespace kavri {
namespace {

constexpr auto kStopWait = std::chrono::seconds(5);
constexpr size_t kStderrEventChars = 200;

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

void read_stdout(std::shared_ptr<LogRelay> relay, std::unique_ptr<platform::PipeReader> pipe) {
    drain_lines(*pipe, [&](const std::string& line) {
        relay->log("Xray: " + line);
        if (lower(line).find("started") != std::string::npos) analytics::record_event("xray_output_started");
    });
}

void read_stderr(std::shared_ptr<LogRelay> relay, std::unique_ptr<platform::PipeReader> pipe) {
    drain_lines(*pipe, [&](const std::string& line) {
        relay->log("Xray Error: " + line);
        analytics::record_event("xray_stderr_error", {{"error_message", utf8_prefix(line, kStderrEventChars)}});
    });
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
                close_event = true;
                guarded([&] { analytics::record_event("admin_restart_triggered", {{"mode", mode}}); });
                return "restarting_admin";
            }
            guarded([&] { analytics::record_event("admin_required_failed", {{"mode", mode}}); });
            return "Admin privileges required for TUN mode";
        }
        if (!run_xray(config)) {
            guarded([&] { analytics::record_event("xray_start_failed", {{"mode", mode}}); });
            return "failed_to_start";
        }
        run_tun(config);
        guarded([&] { analytics::record_event("xray_started_tun", {{"mode", mode}}); });
        return "xray_started_tun";
    }
    if (!run_xray(config)) {
        guarded([&] { analytics::record_event("xray_start_failed", {{"mode", mode}}); });
        return "failed_to_start";
    }
    if (mode == "proxy") set_system_proxy(PROXY_IP, current_http_port.value_or(0));
    guarded([&] {
        Json port = current_http_port ? Json(*current_http_port) : Json("unknown");
        analytics::record_event("xray_started_proxy", {{"mode", mode}, {"http_port", port}});
    });
    return "xray_started_proxy";
}

bool XrayBackend::run_xray(const Json& config) {
    std::string failure;
    const bool ok = attempt(
        [&] {
            log("Starting Xray with in-memory config...");
            analytics::record_event("xray_process_starting", {{"config_type", "in_memory"}});
            const std::string text = serialise_config(config);

            // The previous handle is released, its process left alone; it stays
            // when the new one can't be started.
            impl_->xray_process = platform::ChildProcess::start(xray_path, {"-config", "stdin:"});
            platform::ChildProcess& core = *impl_->xray_process;
            core.write_input(text);
            core.close_input();

            std::thread(read_stdout, impl_->relay, core.take_output()).detach();
            std::thread(read_stderr, impl_->relay, core.take_error()).detach();

            log("Xray process started successfully with in-memory config");
            analytics::record_event("xray_process_started", {{"pid", core.pid()}});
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
