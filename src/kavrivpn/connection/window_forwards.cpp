// The window's side of the connection: its two pages, wired to the
// connection controller and the server catalogue, and the named operations
// that the tray and the shutdown call.
#include "kavrivpn/shell/vpn_client.h"
#include "kavrivpn/shell/page_slot.h"
#include "kavrivpn/shell/page_stack.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "kavrivpn/account/account_controller.h"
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

void VPNClient::create_servers_tab() {
    using ServersPage = kavri::connection::ServersTab;
    using kavri::connection::ServerCatalogue;
    servers_page_ = new kavri::shell::PageSlot(
        [this](QWidget* slot) {
            auto* page = new ServersPage(*catalogue_, slot);
            // The slot hands each new list on (below), in the place among the
            // list's followers that the page's own connection would take.
            disconnect(catalogue_, &ServerCatalogue::servers_replaced, page, nullptr);
            connect(page, &ServersPage::server_chosen, this, &VPNClient::select_server_and_redirect);
            connect(page, &ServersPage::logout_requested, account_,
                    &kavri::account::AccountController::toggle_login_status);
            greet_in(page->header());
            return page;
        },
        kavri::shell::page_stack(tabs_));
    servers_page_->setObjectName(QStringLiteral("servers_tab_slot"));
    // Rebuilding the list writes its lines and reports its failures when the
    // list arrives: the first list builds the page if nobody opened it yet.
    connect(catalogue_, &ServerCatalogue::servers_replaced, servers_page_,
            [this] { servers_page_->page_as<ServersPage>().update_servers_tab(); });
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
