#pragma once

class QScrollArea;
class QWidget;

namespace kavri::shell {

// A frameless scroll area in the window's look whose content follows its
// size; either bar shows only while the content doesn't fit. Under the
// window's own sheet a scroll area's sheet doesn't reach its bars (they sit
// in internal containers), so the bars get it directly.
QScrollArea* styled_scroll_area(QWidget* parent);

}  // namespace kavri::shell
