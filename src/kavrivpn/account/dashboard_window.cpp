// The window's side of the dashboard: it owns the tab, shows the plans tab
// when a card asks for it, and refreshes the header texts after a rebuild.

#include "kavrivpn/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "kavrivpn/account/dashboard_tab.h"

#include <QPushButton>
#include <QTabWidget>

QWidget* VPNClient::create_dashboard_tab() {
    dashboard_ = new kavri::account::DashboardTab(session_, collaborators_.url_opener, collaborators_.settings,
                                                  current_version, kavri::shell::page_stack(tabs));
    login_status = dashboard_->header().welcome;
    logout_btn = dashboard_->header().logout_button;
    connect(logout_btn, &QPushButton::clicked, this, &VPNClient::toggle_login_status);
    connect(dashboard_, &kavri::account::DashboardTab::plans_requested, this,
            [this] { tabs->setCurrentIndex(TariffsTab); });
    connect(dashboard_, &kavri::account::DashboardTab::cards_refreshed, this, &VPNClient::update_login_headers);
    return dashboard_;
}

void VPNClient::update_dashboard_cards() { dashboard_->update_cards(); }
