// The window's side of the plans tab: it owns the tab and shows the tab's
// error dialogs.

#include "kavrivpn/shell/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "kavrivpn/tariffs/tariffs_tab.h"

void VPNClient::create_tariffs_tab() {
    tariffs_ = new kavri::tariffs::TariffsTab(session_, *api_manager_, collaborators_.url_opener,
                                             kavri::shell::page_stack(tabs_));
    connect(tariffs_, &kavri::tariffs::TariffsTab::error_raised, this, &VPNClient::show_error_message);
}
