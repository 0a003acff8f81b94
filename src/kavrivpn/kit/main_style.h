#pragma once

#include <QString>

class QWidget;

namespace kavri::shell {

// The family the window's text is set in: "Segoe UI" on Windows; elsewhere
// Carlito (installed with the client's dependencies), whose widths are close
// enough that the fixed-width labels hold the longest country name, where the
// desktop's default sans font cuts it. The style sheets name it directly: a
// family the system lacks is looked for first, and each new size of it then
// goes through fontconfig's sorted fallbacks before the substitute is found.
QString interface_font_family();

// Sets text that still names "Segoe UI" in the interface family.
void use_interface_fonts();

// The style sheet set on the main window; it reaches every widget of the
// window and the dialogs parented to it.
QString main_style_sheet();

// Called once the main window is polished. Its style-sheet gradient is opaque
// and covers the whole window, and it is drawn as the window's styled
// background; but a top-level window is first filled with its palette's
// window brush, which the style sheet makes the same gradient, so every
// whole-window paint drew the gradient twice. That first fill becomes the
// gradient's starting colour, which the gradient then covers.
void fill_under_window_gradient(QWidget& window);

// The style of the scroll area that is the window's central widget.
QString scroll_area_style_sheet();

}  // namespace kavri::shell
