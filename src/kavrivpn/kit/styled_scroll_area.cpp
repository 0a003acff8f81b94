/*
 * Builds the window's scroll area, setting one shared sheet on the area and on both of its bars.
 */
#include "kavrivpn/kit/styled_scroll_area.h"

#include "kavrivpn/kit/main_style.h"

#include <QScrollArea>
#include <QScrollBar>

namespace kavri::shell {

// The area comes back empty: the caller still sets its content widget. A given parent owns it.
QScrollArea* styled_scroll_area(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    const QString sheet = scroll_area_style_sheet();
    scroll->setStyleSheet(sheet);
    scroll->verticalScrollBar()->setStyleSheet(sheet);
    scroll->horizontalScrollBar()->setStyleSheet(sheet);
    return scroll;
}

}  // namespace kavri::shell
