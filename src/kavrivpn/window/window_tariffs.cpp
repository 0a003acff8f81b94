// The window's side of the plans tab: it owns the tab (built when first
// shown) and shows the tab's error dialogs.

#include "kavrivpn/window/vpn_client.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/page_stack.h"

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/tariffs/tariffs_tab.h"

#include <QPushButton>

using TariffsTabPage = kavri::tariffs::TariffsTab;

void VPNClient::create_tariffs_tab() {
    tariffs_page_ = new kavri::shell::PageSlot(
        [this](QWidget* slot) {
            auto* page = new TariffsTabPage(session_, *api_manager_, collaborators_.url_opener, slot);
            connect(page, &TariffsTabPage::error_raised, this, &VPNClient::show_error_message);
            greet_in(page->header());
            connect(page->header().logout_button, &QPushButton::clicked, account_,
                    &kavri::account::AccountController::toggle_tariffs_login_status);
            return page;
        },
        kavri::shell::page_stack(tabs_));
    tariffs_page_->setObjectName(QStringLiteral("tariffs_tab_slot"));
}

kavri::tariffs::TariffsTab& VPNClient::tariffs() const { return tariffs_page_->page_as<TariffsTabPage>(); }
