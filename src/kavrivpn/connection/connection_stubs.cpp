// Placeholder for the servers tab; replaced by the server catalogue.
#include "kavrivpn/vpn_client.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

// Builds a page with only a tab header in it and returns it without a parent, so the caller has to
// place it in a parent or delete it.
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
    // Takes up the spare height, so the header stays at the top instead of spreading down the
    // page.
    layout->addStretch();
    return page;
}
