#include "kavrivpn/kit/page_stack.h"

#include <QStackedWidget>
#include <QTabWidget>

namespace kavri::shell {

QWidget* page_stack(QTabWidget* tabs) {
    // QTabWidget keeps its pages in the one QStackedWidget it creates as its
    // direct child; falling back to the container itself is merely slower.
    if (auto* stack = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)) return stack;
    return tabs;
}

}  // namespace kavri::shell
