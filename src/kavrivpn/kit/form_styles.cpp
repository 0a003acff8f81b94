/*
 * Builds the style sheet text for the parts of a form, one function per part, without touching a
 * widget. Only the input's sheet depends on an argument; the others are constant. Some strings are
 * bare declarations, which Qt applies to the widget they are set on and to its children. The
 * others name a widget class, as rules for hover, pressed or focus must.
 */
#include "kavrivpn/kit/form_styles.h"

namespace kavri::account {

// Widgets in the card that set no background of their own show the card's.
QString form_card_style() { return QStringLiteral("QWidget { background-color: #191919; }"); }

QString form_title_style() { return QStringLiteral("font-size: 32px; font-weight: 500; color: #e0e0e0;"); }

QString form_field_label_style() { return QStringLiteral("font-size: 17px; color: #e0e0e0; font-weight: 600;"); }

QString form_input_style(bool password_field) {
    // The one %1 is the width of the focus border: 1 px for a password field, 2 px for any other,
    // against 2 px for both without focus. A literal percent sign followed by a digit, if added
    // here, could be taken by arg() as its marker.
    return QStringLiteral(
               "QLineEdit {"
               " background: rgba(40, 40, 40, 0.8);"
               " border: 2px solid rgba(255, 255, 255, 0.15);"
               " color: #e0e0e0;"
               " font-size: 15px;"
               " font-weight: 500;"
               " padding: 12px 15px;"
               " height: 30px;"
               // The form block's spacing parts the fields; the window's
               // 8 px below every line edit would come on top of it.
               " margin-bottom: 0px;"
               " }"
               " QLineEdit:focus {"
               " background: rgba(35, 35, 35, 0.7);"
               " border: %1px solid rgba(255, 255, 255, 0.3);"
               " }")
        .arg(password_field ? 1 : 2);
}

// Padding, border and top margin add 2 * 10 + 2 * 1 + 5 = 27 px to the height of the text.
QString form_error_label_style() {
    return QStringLiteral(
        "color: #ff8a8a; font-size: 13px; padding: 10px; background: rgba(220, 53, 69, 0.2);"
        " border: 1px solid rgba(220, 53, 69, 0.3); border-radius: 4px; margin-top: 5px;");
}

// A button held down under the mouse matches both hover and pressed, and the later rule wins, so
// pressed stays last. It repeats the 0.3 border because hover's 0.4 would otherwise show through.
QString form_submit_button_style() {
    return QStringLiteral(
        "QPushButton {"
        " background: rgba(255, 255, 255, 0.15);"
        " border: 2px solid rgba(255, 255, 255, 0.3);"
        " color: #ffffff;"
        " font-size: 16px;"
        " font-weight: 600;"
        " text-transform: uppercase;"
        " letter-spacing: 1.5px;"
        " height: 60px;"
        " }"
        " QPushButton:hover { border: 2px solid rgba(255, 255, 255, 0.4); }"
        " QPushButton:pressed { background: rgba(255, 255, 255, 0.08); border: 2px solid rgba(255, 255, 255, 0.3); }");
}

QString form_google_button_style() {
    return QStringLiteral(
        "QPushButton {"
        " background: rgba(219, 68, 55, 0.15);"
        " border: 2px solid #db4437;"
        " color: #ffffff;"
        " font-size: 16px;"
        " font-weight: 600;"
        " text-transform: uppercase;"
        " letter-spacing: 1.5px;"
        " height: 60px;"
        " }"
        " QPushButton:hover { background: rgba(219, 68, 55, 0.25); border: 2px solid #db4437; }"
        " QPushButton:pressed { background: rgba(219, 68, 55, 0.10); border: 2px solid #db4437; }");
}

QString form_link_label_style() { return QStringLiteral("color: #a0a0a0; font-size: 14px;"); }

QString form_forgot_link_style() {
    return QStringLiteral(
        "QPushButton { background: transparent; border: none; color: #e0e0e0; font-size: 14px;"
        // A text link: not held to the window's 140 x 45 button minimum.
        " min-height: 0px; min-width: 0px; }"
        " QPushButton:hover { color: #ffffff; }");
}

QString form_switch_link_style() {
    return QStringLiteral(
        "QPushButton { background: transparent; border: none; color: #e0e0e0; font-size: 15px; font-weight: 600;"
        // A text link: not held to the window's 140 x 45 button minimum.
        " min-height: 0px; min-width: 0px; }"
        " QPushButton:hover { color: #ffffff; }");
}

// Sets no height or width, so the line's thickness has to come from the widget.
QString form_separator_style() { return QStringLiteral("background: rgba(255, 255, 255, 0.3); margin: 0;"); }

}  // namespace kavri::account
