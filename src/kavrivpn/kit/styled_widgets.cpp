/*
 * Gives the panel, card and message box their look in their constructors, so a caller only creates
 * them. Each sheet is set on the widget itself and therefore takes precedence over the main
 * window's rules for the same properties.
 */
#include "kavrivpn/kit/styled_widgets.h"

#include "kavrivpn/kit/main_style.h"

GlassPanel::GlassPanel(QWidget* parent) : QFrame(parent) {
    setStyleSheet(QStringLiteral(
        "GlassPanel {"
        " background: rgba(15, 15, 15, 0.4);"
        " border: 1px solid rgba(255, 255, 255, 0.1);"
        " border-radius: 0px;"
        "}"));
}

// Hovering changes only the border's opacity, from 0.1 to 0.2; its width stays 1px, so the content
// doesn't shift.
GlassCard::GlassCard(QWidget* parent) : QFrame(parent) {
    setStyleSheet(QStringLiteral(
        "GlassCard {"
        " background: rgba(25, 25, 25, 0.5);"
        " border: 1px solid rgba(255, 255, 255, 0.1);"
        " border-radius: 0px;"
        "}"
        "GlassCard:hover {"
        " border: 1px solid rgba(255, 255, 255, 0.2);"
        "}"));
}

DarkMessageBox::DarkMessageBox(QWidget* parent) : QMessageBox(parent) {
    // A dialog's text often quotes the service (its "error") or the user:
    // shown as it stands, never read as markup (no links, no images).
    setTextFormat(Qt::PlainText);
    // The family is named here because the box can also be shown without a parent, before the main
    // window and its sheet exist.
    setStyleSheet(QStringLiteral(
        "QMessageBox {"
        " background-color: #1a1a1a;"
        " color: #ffffff;"
        " font-family: '%1', sans-serif;"
        "}"
        "QMessageBox QLabel {"
        " color: #ffffff;"
        " font-size: 14px;"
        "}"
        "QMessageBox QPushButton {"
        " background-color: #2a2a2a;"
        " color: #ffffff;"
        " border: 1px solid #555555;"
        " padding: 8px 16px;"
        " font-size: 14px;"
        " min-width: 80px;"
        "}"
        "QMessageBox QPushButton:hover {"
        " background-color: #3a3a3a;"
        "}")
                      .arg(kavri::shell::interface_font_family()));
}
