// The window's side of the shutdown: its cleanup, the proxy switch-off on
// exit, and the sequence that runs them.
#include "kavrivpn/window/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/connection_engine.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "kavrivpn/shell/shutdown_sequence.h"
#include "kavrivpn/update/update_check.h"

#include <exception>

using kavri::analytics::record_event;

void VPNClient::cleanup() {
    kavri::run_reporting_failure("Error during cleanup", [&] {
        // From here on the window is closing: a late version result is dropped.
        if (update_check_) update_check_->shut_down();
        kavri::write_line("Cleaning up resources...");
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
    try {
        backend_->disable_system_proxy();
        kavri::write_line("System proxy disabled on exit");
        record_event("forced_proxy_disable");
    } catch (const std::exception& e) {
        kavri::write_line(std::string("Error in force disable: ") + e.what());
    }
}

void VPNClient::setup_shutdown() {
    using kavri::shell::ShutdownSequence;
    shutdown_ = new ShutdownSequence(this);
    // Directly: an exit hook runs on whichever thread ends the process, with
    // no event loop left to deliver a queued call.
    connect(shutdown_, &ShutdownSequence::cleanup_requested, this, &VPNClient::cleanup, Qt::DirectConnection);
    connect(shutdown_, &ShutdownSequence::proxy_off_requested, this, &VPNClient::force_disable_proxy,
            Qt::DirectConnection);
}

void VPNClient::run_cleanup_operation() { shutdown_->run(); }
