// Orderly shutdown: the cleanup, the two exit hooks, the termination signals
// and the replaceable cleanup operation.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "kavrivpn/failure_report.h"
#include "kavrivpn/shell/exit_hooks.h"
#include "kavrivpn/shell/termination_signals.h"
#include "kavrivpn/update/update_check.h"

#include <csignal>
#include <cstdlib>
#include <exception>

using kavri::analytics::record_event;

void VPNClient::setup_cleanup() {
    cleanup_operation = [this] { cleanup(); };
    cleanup_exit_hook_ = std::make_unique<kavri::shell::ExitHook>([this] { cleanup(); });

    signal_watcher_ = new kavri::shell::TerminationSignalWatcher(this);
    connect(signal_watcher_, &kavri::shell::TerminationSignalWatcher::received, this,
            [this](int number) { signal_handler(number); });
    for (int number : kavri::shell::termination_signals()) {
        if (!signal_watcher_->watch(number)) {
            kavri::write_line("Error installing handler for signal " + std::to_string(number));
        }
    }
}

void VPNClient::signal_handler(int signal_number) {
    record_event("signal_received", {{"signal", signal_number}});
    run_cleanup_operation();
    std::exit(0);
}

void VPNClient::run_cleanup_operation() {
    if (cleanup_operation) cleanup_operation();
}

void VPNClient::cleanup() {
    kavri::run_reporting_failure("Error during cleanup", [&] {
        // From here on the window is closing: a late version result is dropped.
        if (update_check_) update_check_->shut_down();
        kavri::write_line("Cleaning up resources...");
        if (connection_->is_connected()) stop_vpn();
        backend->stop_xray();
        kill_existing_xray_processes();
        backend->disable_system_proxy();
        kavri::write_line("Cleanup completed");
        record_event("app_exit", {{"session_duration", connection_->connection_time()},
                                  {"is_connected", connection_->is_connected()},
                                  {"is_logged_in", session_.is_logged_in()}});
    });
}

void VPNClient::force_disable_proxy() {
    try {
        backend->disable_system_proxy();
        kavri::write_line("System proxy disabled on exit");
        record_event("forced_proxy_disable");
    } catch (const std::exception& e) {
        kavri::write_line(std::string("Error in force disable: ") + e.what());
    }
}

void VPNClient::setup_close_protection() {
    proxy_exit_hook_ = std::make_unique<kavri::shell::ExitHook>([this] { force_disable_proxy(); });
    // What protected_cleanup runs after the proxy is off: the operation in
    // place now, not whatever may replace it later.
    wrapped_cleanup_ = cleanup_operation;
    cleanup_operation = [this] { protected_cleanup(); };
}

void VPNClient::protected_cleanup() {
    force_disable_proxy();
    if (wrapped_cleanup_) wrapped_cleanup_();
}
