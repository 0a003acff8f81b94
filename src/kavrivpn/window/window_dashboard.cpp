// The window's side of the dashboard: it owns the tab (built when first
// shown) and what the cards show until then, shows the plans tab when a card
// asks for it, and refreshes the header texts after a rebuild.

#include "kavrivpn/window/vpn_client.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/page_stack.h"

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/dashboard_feed.h"
#include "kavrivpn/account/dashboard_tab.h"

#include <QPushButton>
#include <QTabWidget>

using kavri::account::AccountController;
using DashboardTabPage = kavri::account::DashboardTab;

void VPNClient::create_dashboard_tab() {
    dashboard_feed_ = new kavri::account::DashboardFeed(session_, current_version_, this);
    connect(dashboard_feed_, &kavri::account::DashboardFeed::cards_refreshed, account_,
            &AccountController::update_login_headers);
    dashboard_page_ = new kavri::shell::PageSlot(
        [this](QWidget* slot) {
            auto* page = new DashboardTabPage(session_, collaborators_.url_opener, collaborators_.settings,
                                          current_version_, dashboard_feed_->content(), slot);
            connect(page, &DashboardTabPage::plans_requested, this, [this] { tabs_->setCurrentIndex(TariffsTab); });
            dashboard_feed_->hand_over_to(*page);
            greet_in(page->header());
            connect(page->header().logout_button, &QPushButton::clicked, account_,
                    &AccountController::toggle_login_status);
            return page;
        },
        kavri::shell::page_stack(tabs_));
    dashboard_page_->setObjectName(QStringLiteral("dashboard_tab_slot"));
}

kavri::account::DashboardTab& VPNClient::dashboard() const { return dashboard_page_->page_as<DashboardTabPage>(); }
