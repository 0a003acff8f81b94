// The window's side of the plans tab: it owns the tab and shows the tab's
// error dialogs.

#include "kavrivpn/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "kavrivpn/tariffs/tariffs_tab.h"

#include <QPushButton>

QWidget* VPNClient::create_tariffs_tab() {
    tariffs_ = new kavri::tariffs::TariffsTab(session_, *api_manager, collaborators_.url_opener,
                                             kavri::shell::page_stack(tabs));
    tariffs_login_status = tariffs_->header().welcome;
    tariffs_logout_btn = tariffs_->header().logout_button;
    connect(tariffs_logout_btn, &QPushButton::clicked, this, &VPNClient::toggle_tariffs_login_status);
    connect(tariffs_, &kavri::tariffs::TariffsTab::error_raised, this, &VPNClient::show_error_message);
    return tariffs_;
}
