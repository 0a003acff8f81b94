/*
 * Draws a label's text cut to the width it has, while text() keeps the whole string. Each new text
 * or size repeats the fit check that sets or clears the tooltip; the cut itself is made again at
 * every paint.
 */
#include "kavrivpn/kit/elided_label.h"

#include "kavrivpn/kit/plain_tooltip.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace kavri::shell {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    update_tooltip();
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    update_tooltip();
}

bool ElidedLabel::is_elided() const {
    // Strict: text 120 px wide is whole in a 120 px area and elided in one of 119 px.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Room for the ellipsis alone, so a layout may shrink the label that far.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right();
    return QSize(width, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update_tooltip();
}

void ElidedLabel::update_tooltip() { setToolTip(is_elided() ? plain_tooltip(text()) : QString()); }

}  // namespace kavri::shell
