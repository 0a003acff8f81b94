#pragma once

#include <QString>

namespace kavri::shell {

// The window's style names "Segoe UI", which only Windows has. Elsewhere the
// text is set in Carlito (installed with the client's dependencies): its
// widths are close enough that the fixed-width labels hold the longest
// country name, where the desktop's default sans font cuts it.
void use_interface_fonts();

// The style sheet set on the main window; it reaches every widget of the
// window and the dialogs parented to it.
QString main_style_sheet();

// The style of the scroll area that is the window's central widget.
QString scroll_area_style_sheet();

}  // namespace kavri::shell
