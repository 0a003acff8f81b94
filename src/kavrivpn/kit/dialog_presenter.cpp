/*
 * Runs a message box through its own exec(), returning when that does.
 */
#include "kavrivpn/kit/dialog_presenter.h"

#include "kavrivpn/kit/styled_widgets.h"

namespace kavri::shell {

void ModalDialogPresenter::present(DarkMessageBox& box) { box.exec(); }

}  // namespace kavri::shell
