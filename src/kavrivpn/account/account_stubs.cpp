// Placeholder for the dashboard, replaced by its real implementation.
#include "kavrivpn/vpn_client.h"

#include "kavrivpn/shell/styled_widgets.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

void VPNClient::update_dashboard_cards() { update_login_headers(); }

QWidget* VPNClient::create_dashboard_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("dashboard_tab"));
    QVBoxLayout* layout = lay_out_header_page(page, QStringLiteral("KavriVpn"), 30, true, login_status,
                                              logout_btn, &VPNClient::toggle_login_status);
    layout->addStretch();
    return page;
}
