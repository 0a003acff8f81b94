// Placeholder for the plans tab; replaced by its real implementation.
#include "kavrivpn/vpn_client.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QWidget* VPNClient::create_tariffs_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("tariffs_tab"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(20);
    const TabHeader header = create_tab_header(layout, QStringLiteral("Тарифы"), false);
    tariffs_login_status = header.welcome;
    tariffs_logout_btn = header.logout_button;
    connect(tariffs_logout_btn, &QPushButton::clicked, this, [this] { toggle_tariffs_login_status(); });
    layout->addStretch();
    return page;
}
