#pragma once
// The text a widget's tooltip shows a person: Qt draws a tooltip that looks
// like markup as rich text, so that is what it shows then.

#include <QTextDocument>
#include <QWidget>

namespace kavri::testing {

inline QString shown_tooltip(const QWidget& widget) {
    const QString tip = widget.toolTip();
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

}  // namespace kavri::testing
