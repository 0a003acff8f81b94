// The window's side of the dashboard: it owns the tab, shows the plans tab
// when a card asks for it, and refreshes the header texts after a rebuild.

#include "kavrivpn/shell/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/dashboard_tab.h"

#include <QTabWidget>

void VPNClient::create_dashboard_tab() {
    dashboard_ = new kavri::account::DashboardTab(session_, collaborators_.url_opener, collaborators_.settings,
                                                  current_version_, kavri::shell::page_stack(tabs_));
    connect(dashboard_, &kavri::account::DashboardTab::plans_requested, this,
            [this] { tabs_->setCurrentIndex(TariffsTab); });
    connect(dashboard_, &kavri::account::DashboardTab::cards_refreshed, account_,
            &kavri::account::AccountController::update_login_headers);
}
