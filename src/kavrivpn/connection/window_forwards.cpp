// The window's side of the connection: its two pages, wired to the
// connection controller and the server catalogue, and the named operations
// that the tray and the shutdown call.
#include "kavrivpn/shell/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/quick_connect_panel.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/connection/servers_tab.h"

#include <QPushButton>
#include <QTabWidget>

using kavri::Json;

void VPNClient::kill_existing_xray_processes() { backend_->kill_existing_xray_processes(); }
void VPNClient::toggle_connection() { connection_->toggle_connection(); }
void VPNClient::start_vpn() { connection_->start_vpn(); }
void VPNClient::stop_vpn() { connection_->stop_vpn(); }
void VPNClient::select_server(const Json& server) { connection_->select_server(server); }

kavri::connection::ServersTab* VPNClient::create_servers_tab() {
    auto* page = new kavri::connection::ServersTab(*catalogue_, kavri::shell::page_stack(tabs_));
    connect(page, &kavri::connection::ServersTab::server_chosen, this, &VPNClient::select_server_and_redirect);
    return page;
}

kavri::connection::ConnectionTab* VPNClient::create_connection_tab() {
    auto* page = new kavri::connection::ConnectionTab(*connection_, *catalogue_, kavri::shell::page_stack(tabs_));
    page->follow_window(*this);
    connect(page->quick_connect(), &kavri::connection::QuickConnectPanel::server_chosen, this,
            &VPNClient::select_server_and_redirect);
    return page;
}

namespace {

Json value_or(const Json& record, const char* key, Json fallback) {
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end()) return *it;
    }
    return fallback;
}

}  // namespace

void VPNClient::select_server_and_redirect(const Json& server) {
    kavri::analytics::record_event("server_selected",
                                   Json{{"server_name", value_or(server, "name", "unknown")},
                                        {"country", value_or(server, "country", "unknown")},
                                        {"speed", value_or(server, "connection_speed", 0)}});
    // Pressed while connected, select_server already moves the connection to
    // this server; toggling after it would take that connection down again.
    const bool was_connected = connection_->is_connected();
    connection_->select_server(server);
    tabs_->setCurrentIndex(ConnectionTab);
    if (!was_connected) connection_->toggle_connection();
}
