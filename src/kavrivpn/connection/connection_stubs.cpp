// Placeholders for the connection subsystem; each is replaced by its real
// implementation.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

bool VPNClient::check_admin_rights() { return false; }
void VPNClient::kill_existing_xray_processes() {}
void VPNClient::setup_timers() {}
void VPNClient::handle_backend_log(const std::string&) {}

QWidget* VPNClient::create_connection_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("connection_tab"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(25);
    const TabHeader header = create_tab_header(layout, QStringLiteral("Подключение"), false);
    connection_login_status = header.welcome;
    connection_logout_btn = header.logout_button;
    connect(connection_logout_btn, &QPushButton::clicked, this, [this] { toggle_login_status(); });

    // The quick-connect container that the server catalogue fills.
    auto* quick_connect = new QWidget(page);
    quick_connect->setObjectName(QStringLiteral("quick_connect_container"));
    quick_connect_layout = new QVBoxLayout(quick_connect);
    quick_connect_layout->setContentsMargins(0, 0, 0, 0);
    quick_connect_layout->setSpacing(12);
    auto* loading = new QLabel(QStringLiteral("Загрузка серверов..."));
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: #a0a0a0; padding: 20px;"));
    loading->setAlignment(Qt::AlignCenter);
    quick_connect_layout->addWidget(loading);
    layout->addWidget(quick_connect);
    layout->addStretch();
    return page;
}

namespace {
kavri::Json field_or_unknown(const kavri::Json& server, const char* key) {
    if (server.is_object() && server.contains(key)) return server[key];
    return "unknown";
}
}  // namespace

// Selection and connect without the engine: only the state and the events
// the catalogue relies on.
void VPNClient::select_server(const kavri::Json& server) {
    selected_server = server;
    kavri::analytics::record_event("server_selected_ui", kavri::Json{{"server_name", field_or_unknown(server, "name")},
                                                                     {"country", field_or_unknown(server, "country")}});
    if (is_connected) {
        toggle_connection();
        toggle_connection();
    }
}

void VPNClient::toggle_connection() {
    if (is_connected) {
        is_connected = false;
        kavri::analytics::record_event("vpn_stopped", kavri::Json{{"connection_time", connection_time}});
    } else if (selected_server) {
        is_connected = true;
        kavri::analytics::record_event("vpn_started",
                                       kavri::Json{{"server_name", field_or_unknown(*selected_server, "name")}});
    }
}
