// Placeholder for the plans tab; replaced by its real implementation.
#include "kavrivpn/vpn_client.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QWidget* VPNClient::create_tariffs_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("tariffs_tab"));
    QVBoxLayout* layout = lay_out_header_page(page, QStringLiteral("Тарифы"), 20, false, tariffs_login_status,
                                              tariffs_logout_btn, &VPNClient::toggle_tariffs_login_status);
    layout->addStretch();
    return page;
}
