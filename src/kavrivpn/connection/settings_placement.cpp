#include "kavrivpn/connection/settings_placement.h"

#include <QBoxLayout>
#include <QEvent>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace kavri::connection {

SettingsPlacement::SettingsPlacement(QWidget& tab, QBoxLayout& page_layout, QWidget& control, QWidget& settings,
                                     QWidget& quick, QBoxLayout& left_column, QBoxLayout& middle_column, int spacing)
    : QObject(&tab),
      tab_(tab),
      page_layout_(page_layout),
      control_(control),
      settings_(settings),
      quick_(quick),
      left_column_(left_column),
      middle_column_(middle_column),
      spacing_(spacing) {
    // The tab's own minimum is the narrow arrangement's: a minimum set from
    // the three columns would keep the tab that wide, and the arrangement
    // could never narrow again.
    page_layout_.setSizeConstraint(QLayout::SetNoConstraint);
    tab_.installEventFilter(this);
}

int SettingsPlacement::three_columns_width() const {
    const QMargins m = page_layout_.contentsMargins();
    // The control panel at its preferred width, so that its server's country
    // shows whole, but no wider than the longest names of the catalogue
    // need: a longer name from the service ends in "…" there.
    constexpr int kControlWidest = 400;
    const int control = std::clamp(control_.sizeHint().width(), control_.minimumSizeHint().width(),
                                   std::max(kControlWidest, control_.minimumSizeHint().width()));
    return m.left() + m.right() + control + settings_.minimumSizeHint().width() + quick_.minimumSizeHint().width() +
           2 * spacing_;
}

QSize SettingsPlacement::narrowest_size() const {
    const QMargins m = page_layout_.contentsMargins();
    int width = qMax(control_.minimumSizeHint().width(), settings_.minimumSizeHint().width()) + spacing_ +
                quick_.minimumSizeHint().width();
    // The page's other items (its header) must fit as well.
    for (int i = 0; i < page_layout_.count(); ++i) {
        if (QWidget* item = page_layout_.itemAt(i)->widget()) width = qMax(width, item->minimumSizeHint().width());
    }
    // As tall as the arrangement in place needs.
    return {m.left() + m.right() + width, page_layout_.minimumSize().height()};
}

void SettingsPlacement::arrange(int width) {
    const bool under = width < three_columns_width();
    if (under == under_control_) return;
    under_control_ = under;
    if (under) {
        left_column_.addWidget(&settings_);
    } else {
        middle_column_.addWidget(&settings_);
    }
    // Laid out again before the next paint, and the height the tab needs
    // now reaches the window's scroll area.
    tab_.updateGeometry();
    page_layout_.activate();
}

bool SettingsPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &tab_) {
        switch (event->type()) {
            case QEvent::Resize:
                if (tab_.isVisible()) arrange(static_cast<QResizeEvent*>(event)->size().width());
                break;
            case QEvent::LayoutRequest:
                // A panel's content changed (the servers arrived, another
                // country was chosen): its width may ask for the other place.
                if (tab_.isVisible()) arrange(tab_.width());
                break;
            case QEvent::Show:
                arrange(tab_.width());
                break;
            case QEvent::Hide:
                // A page that isn't shown keeps its size from when it was,
                // and the tabs are as tall as their tallest page: hidden,
                // the tab takes the shorter arrangement.
                arrange(std::numeric_limits<int>::max());
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kavri::connection
