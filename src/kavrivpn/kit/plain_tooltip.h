#pragma once
// A tooltip shows its text as rich text whenever the text looks like markup,
// and no widget property turns that off. Text from outside (a server's
// country, an e-mail address) goes into a tooltip escaped, so it shows
// exactly as it stands and no tag in it is obeyed.

#include <QString>
#include <QTextDocument>

namespace kavri::shell {

inline QString plain_tooltip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

}  // namespace kavri::shell
