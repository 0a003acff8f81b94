#pragma once
// Where the window's tab pages are built.

class QTabWidget;
class QWidget;

namespace kavri::shell {

// The tab container's own page stack. A page built as its child is added to
// the container without being moved to another parent, so it is not styled
// a second time under the window's style sheet (a page built without a
// parent is restyled, subtree and all, when it is inserted).
QWidget* page_stack(QTabWidget* tabs);

}  // namespace kavri::shell
