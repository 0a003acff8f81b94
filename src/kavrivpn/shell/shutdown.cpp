// Orderly shutdown: the cleanup, the two exit hooks, the termination signals
// and the replaceable cleanup operation.
#include "kavrivpn/shell/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "kavrivpn/failure_report.h"
#include "kavrivpn/shell/exit_hooks.h"
#include "kavrivpn/shell/shutdown_sequence.h"
#include "kavrivpn/shell/termination_signals.h"
#include "kavrivpn/update/update_check.h"

#include <csignal>
#include <cstdlib>
#include <exception>

using kavri::analytics::record_event;
using kavri::write_line;

namespace kavri::shell {

ShutdownSequence::ShutdownSequence(std::function<void()> cleanup, std::function<void()> disable_proxy, QObject* parent)
    : QObject(parent), cleanup_(std::move(cleanup)), disable_proxy_(std::move(disable_proxy)) {}

// Destroying the window (tests do) disarms the hooks.
ShutdownSequence::~ShutdownSequence() = default;

// Must come before protect_proxy(): it resets the operation to the plain cleanup, and its exit
// hook has to be the older one so that it runs after the proxy hook.
void ShutdownSequence::arm() {
    operation_ = cleanup_;
    cleanup_exit_hook_ = std::make_unique<ExitHook>(cleanup_);

    signal_watcher_ = new TerminationSignalWatcher(this);
    connect(signal_watcher_, &TerminationSignalWatcher::received, this, &ShutdownSequence::signal_received);
    for (int number : termination_signals()) {
        // A signal that can't be watched is only logged; the remaining signals are still tried.
        if (!signal_watcher_->watch(number)) {
            write_line("Error installing handler for signal " + std::to_string(number));
        }
    }
}

void ShutdownSequence::signal_received(int signal_number) {
    record_event("signal_received", {{"signal", signal_number}});
    run();
    // std::exit also runs the armed exit hooks, so the cleanup just done by run() is entered a
    // second time and has to tolerate that.
    std::exit(0);
}

void ShutdownSequence::run() {
    // Empty until arm() or protect_proxy() sets it, and then nothing happens.
    if (operation_) operation_();
}

void ShutdownSequence::protect_proxy() {
    // Created after the cleanup hook, it runs before it at exit, giving the same order as the
    // operation below: proxy off, then cleanup.
    proxy_exit_hook_ = std::make_unique<ExitHook>(disable_proxy_);
    // What runs after the proxy is off: the operation in place now, not
    // whatever may replace it later.
    operation_ = [disable = disable_proxy_, wrapped = operation_] {
        // An exception leaving this call would skip the wrapped cleanup.
        disable();
        if (wrapped) wrapped();
    };
}

}  // namespace kavri::shell

void VPNClient::cleanup() {
    kavri::run_reporting_failure("Error during cleanup", [&] {
        // From here on the window is closing: a late version result is dropped.
        if (update_check_) update_check_->shut_down();
        kavri::write_line("Cleaning up resources...");
        // The connection is stopped first, then the backend's own core, then any other xray
        // processes, and only then is the proxy switched off.
        if (connection_->is_connected()) stop_vpn();
        backend_->stop_xray();
        kill_existing_xray_processes();
        backend_->disable_system_proxy();
        kavri::write_line("Cleanup completed");
        record_event("app_exit", {{"session_duration", connection_->connection_time()},
                                  {"is_connected", connection_->is_connected()},
                                  {"is_logged_in", session_.is_logged_in()}});
    });
}

void VPNClient::force_disable_proxy() {
    // Runs inside an exit hook, where an escaping exception would terminate the process, so a
    // standard exception is logged here instead.
    try {
        backend_->disable_system_proxy();
        kavri::write_line("System proxy disabled on exit");
        record_event("forced_proxy_disable");
    } catch (const std::exception& e) {
        kavri::write_line(std::string("Error in force disable: ") + e.what());
    }
}

void VPNClient::setup_shutdown() {
    // Only creates the sequence; hooks and signal watching start with arm(). Being a child of the
    // window, it is destroyed with it, which disarms the hooks that call back into the window.
    shutdown_ = new kavri::shell::ShutdownSequence([this] { cleanup(); }, [this] { force_disable_proxy(); }, this);
}

void VPNClient::run_cleanup_operation() { shutdown_->run(); }
