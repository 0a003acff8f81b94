#include "support/recording_collaborators.h"

#include "kavrivpn/kit/styled_widgets.h"

namespace kavri::testing {

void RecordingDialogPresenter::present(DarkMessageBox& box) {
    ShownDialog d{box.icon(), box.windowTitle(), box.text(), QString::fromLatin1(box.metaObject()->className())};
    shown.push_back(d);
    if (on_present) on_present(d);
}

}  // namespace kavri::testing
