#pragma once

#include <QString>

namespace kavri::shell {

// The style sheet set on the main window; it reaches every widget of the
// window and the dialogs parented to it.
QString main_style_sheet();

// The style of the scroll area that is the window's central widget.
QString scroll_area_style_sheet();

}  // namespace kavri::shell
