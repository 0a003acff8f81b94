#pragma once
// Where the connection tab's settings panel stands: in a column of its own
// between the control panel and the quick-connect panel while the tab is
// wide enough to show all three whole, otherwise under the control panel.
// Three columns side by side are wider than the window's smallest width;
// one above the other, they are taller than the default window.

#include <QObject>
#include <QSize>

class QBoxLayout;
class QWidget;

namespace kavri::connection {

class SettingsPlacement : public QObject {
    Q_OBJECT
public:
    // `tab` is laid out by `page_layout` (whose margins count) and holds the
    // three panels; `left_column` holds the control panel, `middle_column`
    // is the settings panel's own column, `spacing` the room between
    // columns. Everything outlives the placement (it is a child of `tab`).
    SettingsPlacement(QWidget& tab, QBoxLayout& page_layout, QWidget& control, QWidget& settings, QWidget& quick,
                      QBoxLayout& left_column, QBoxLayout& middle_column, int spacing);

    bool settings_under_control() const { return under_control_; }
    // The smallest size the tab can be given: the panels one above the other.
    QSize narrowest_size() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The width three columns need to show every panel whole.
    int three_columns_width() const;
    void arrange(int width);

    QWidget& tab_;
    QBoxLayout& page_layout_;
    QWidget& control_;
    QWidget& settings_;
    QWidget& quick_;
    QBoxLayout& left_column_;
    QBoxLayout& middle_column_;
    int spacing_;
    bool under_control_ = false;
};

}  // namespace kavri::connection
