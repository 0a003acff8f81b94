// The window's side of the connection: its two pages, built on first use and
// following the connection controller and the server catalogue through
// their slots, and the named operations that the tray and the shutdown call.
#include "kavrivpn/window/vpn_client.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/page_stack.h"

#include "analytics/analytics.h"
#include "backend/connection_engine.h"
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
    using kavri::shell::Wiring;
    servers_page_ = new kavri::shell::PageSlot(
        [this](QWidget* slot) {
            auto* page = new ServersPage(*catalogue_, slot, Wiring::BySlot);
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
    kavri::shell::Follow<ServersPage> follow(*servers_page_);
    ServersPage::follow(follow, *catalogue_);
    // A connect is possible from the first list on: switching the system
    // proxy gets ready meanwhile (on Linux, GNOME's settings library).
    connect(catalogue_, &ServerCatalogue::servers_replaced, this, [this] { backend_->prepare_system_proxy(); });
}

void VPNClient::create_connection_tab() {
    using ConnectionPage = kavri::connection::ConnectionTab;
    using kavri::account::AccountController;
    using kavri::connection::QuickConnectPanel;
    using kavri::shell::Wiring;
    connection_page_ = new kavri::shell::PageSlot(
        [this](QWidget* slot) {
            auto* page = new ConnectionPage(*connection_, *catalogue_, slot, Wiring::BySlot);
            connect(page->quick_connect(), &QuickConnectPanel::server_chosen, this,
                    &VPNClient::select_server_and_redirect);
            greet_in(page->header());
            connect(page, &ConnectionPage::logout_requested, account_, &AccountController::toggle_login_status);
            return page;
        },
        kavri::shell::page_stack(tabs_));
    connection_page_->setObjectName(QStringLiteral("connection_tab_slot"));
    // Whatever the page follows builds it if nobody opened it yet, so it
    // shows what it would have shown had it been built with the window.
    kavri::shell::Follow<ConnectionPage> follow(*connection_page_);
    ConnectionPage::follow(follow, *connection_, *catalogue_);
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
