// Placeholders for the connection subsystem; each is replaced by its real
// implementation.
#include "kavrivpn/vpn_client.h"

#include "backend/xray_backend.h"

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
    layout->addStretch();
    return page;
}

QWidget* VPNClient::create_servers_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("servers_tab"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(20);
    const TabHeader header = create_tab_header(layout, QStringLiteral("Серверы"), false);
    servers_login_status = header.welcome;
    servers_logout_btn = header.logout_button;
    connect(servers_logout_btn, &QPushButton::clicked, this, [this] { toggle_login_status(); });
    layout->addStretch();
    return page;
}

void VPNClient::handle_servers_response(const kavri::Json&) {}
