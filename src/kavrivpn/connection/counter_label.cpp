#include "kavrivpn/connection/counter_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace kavri::connection {

CounterLabel::CounterLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setText(text);
}

void CounterLabel::setText(const QString& text) {
    if (text.size() != fitted_length_) {
        QLabel::setText(text);
        fit_to_text();
        return;
    }
    QLabel::setText(text);
}

void CounterLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_to_text();
}

bool CounterLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    // A style sheet sets the font when the label is polished, which it is
    // before it is first laid out or shown.
    if (event->type() == QEvent::Polish) fit_to_text();
    return handled;
}

void CounterLabel::fit_to_text() {
    // Measured before that, it would be measured in a font it never shows,
    // which would be loaded for nothing.
    if (!testAttribute(Qt::WA_WState_Polished)) return;
    const QFontMetrics metrics = fontMetrics();
    QChar widest_digit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest_digit))
            widest_digit = QLatin1Char(digit);
    }
    QString widest = text();
    for (QChar& c : widest) {
        if (c.isDigit()) c = widest_digit;
    }
    const QMargins margins = contentsMargins();
    const int frame = 2 * margin();
    // Kerning and rounding may make one text a pixel wider than the sum.
    const int width = metrics.horizontalAdvance(widest) + 1 + frame + margins.left() + margins.right();
    fitted_length_ = text().size();
    // A label's height doesn't depend on which digits it shows.
    setFixedSize(width, QLabel::sizeHint().height());
}

}  // namespace kavri::connection
