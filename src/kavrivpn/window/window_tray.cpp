// The window's tray residence: building the icon, quitting from it, and
// closing the window to the tray.
#include "kavrivpn/window/vpn_client.h"

#include "analytics/analytics.h"
#include "analytics/failure_report.h"
#include "kavrivpn/shell/tray_icon.h"

#include <QApplication>
#include <QCloseEvent>

#include <exception>
#include <stdexcept>

using kavri::analytics::record_event;
using kavri::analytics::record_failure;

void VPNClient::setup_tray_icon() {
    // The window lives on when its last visible window closes, with or
    // without an icon (without one, closing minimises it).
    QApplication::setQuitOnLastWindowClosed(false);
    // Without a notification area nobody could ever see or use the icon, so
    // its image, menu and platform window are not made; a notification area
    // that appears later gets the icon at the next close.
    const auto& tray_available = collaborators_.system_tray_available;
    if (tray_available && !tray_available()) return;
    build_tray_icon();
}

void VPNClient::build_tray_icon() {
    kavri::run_reporting_failure("Error setting up tray icon", [&] {
        tray_ = new kavri::shell::TrayIcon(this);
        connect(tray_, &kavri::shell::TrayIcon::show_requested, this, [this] { show(); });
        connect(tray_, &kavri::shell::TrayIcon::restore_requested, this, [this] {
            show();
            raise();
            activateWindow();
        });
        connect(tray_, &kavri::shell::TrayIcon::quit_requested, this, [this] { quit_application(); });
    });
}

void VPNClient::quit_application() {
    record_event("quit_application_clicked");
    run_cleanup_operation();
    QApplication::quit();
}

void VPNClient::closeEvent(QCloseEvent* event) {
    record_event("window_closed_to_tray");
    event->ignore();
    // Without a notification area a hidden window could never be brought
    // back, while the core and the proxy stay up: it goes to the taskbar.
    const auto& tray_available = collaborators_.system_tray_available;
    if (tray_available && !tray_available()) {
        showMinimized();
        return;
    }
    hide();
    if (!tray_) build_tray_icon();
    try {
        if (!tray_) throw std::runtime_error("no tray icon to show the message");
        tray_->show_hidden_message();
    } catch (const std::exception& e) {
        record_failure(e);
    }
}
