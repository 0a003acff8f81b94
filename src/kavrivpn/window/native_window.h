#pragma once

class QWidget;

namespace kavri::shell {

// Asks Windows for a dark title bar on the window (attribute 20 with the
// value 2). Elsewhere there is nothing to do. Never fails start-up.
void use_dark_title_bar(QWidget* window);

}  // namespace kavri::shell
