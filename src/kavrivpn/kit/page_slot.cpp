#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/settle_layouts.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace kavri::shell {

PageSlot::PageSlot(Factory factory, QWidget* parent, Build build)
    : QWidget(parent), factory_(std::move(factory)), build_(build) {}

QWidget* PageSlot::page() {
    if (page_) return page_;
    // Until the page exists the slot has no layout: its size hints are empty
    // and the page stack leaves it out of its own.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    page_ = std::exchange(factory_, nullptr)(this);
    layout->addWidget(page_);
    // Built into a slot that is already on screen, the page is shown at once
    // rather than by the layout's posted show.
    if (isVisible()) page_->show();
    return page_;
}

void PageSlot::setVisible(bool visible) {
    const bool on_screen = !parentWidget() || parentWidget()->isVisible();
    const bool builds_now = visible && !page_ && (build_ == Build::WhenMadeCurrent || on_screen);
    if (builds_now) page();
    QWidget::setVisible(visible);
    // Opened in a window on screen, the new page is settled before its first
    // paint, as the window settles itself when it is shown.
    if (builds_now && isVisible()) settle_layouts();
}

void PageSlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window is being shown; it settles its layouts, the new page's
    // included, before its first paint.
    if (!page_) page();
}

}  // namespace kavri::shell
