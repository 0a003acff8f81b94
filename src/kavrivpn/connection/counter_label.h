#pragma once

#include <QLabel>

namespace kavri::connection {

// The connected time, right-aligned. It changes every second while
// connected, so its size is fixed to the widest text of the current text's
// length in its font: a new text then repaints the label alone. A label
// whose size follows its text makes the layouts above it run again every
// second, and a relayout repaints most of the window.
class CounterLabel : public QLabel {
public:
    explicit CounterLabel(const QString& text, QWidget* parent = nullptr);

    // Hides QLabel::setText: the size is set again only when the length of
    // the text changes (the hours gain a digit).
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void fit_to_text();

    int fitted_length_ = -1;
};

}  // namespace kavri::connection
