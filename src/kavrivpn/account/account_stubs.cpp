// Placeholders for the account subsystem; each is replaced by its real
// implementation.
#include "kavrivpn/vpn_client.h"

#include "kavrivpn/shell/styled_widgets.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

void VPNClient::init_google_auth() {}
bool VPNClient::load_session() { return false; }
void VPNClient::setup_api_connections() {}
void VPNClient::toggle_login_status() {}
void VPNClient::toggle_tariffs_login_status() {}

QWidget* VPNClient::create_login_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("login_tab"));
    return page;
}

QWidget* VPNClient::create_signup_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("signup_tab"));
    return page;
}

QWidget* VPNClient::create_dashboard_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("dashboard_tab"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(30);
    const TabHeader header = create_tab_header(layout, QStringLiteral("KavriVpn"), true);
    login_status = header.welcome;
    logout_btn = header.logout_button;
    connect(logout_btn, &QPushButton::clicked, this, [this] { toggle_login_status(); });
    layout->addStretch();
    return page;
}
