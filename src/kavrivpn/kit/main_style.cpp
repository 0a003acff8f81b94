/*
 * Supplies the look shared by the whole window: the interface font family, the main style sheet,
 * the scroll area's sheet and the colour laid under the window's gradient. Both sheets are
 * returned as text for callers to set, and the main one has the family written into it. At
 * start-up the font substitution goes in before the application font is set and the window is
 * built.
 */
#include "kavrivpn/kit/main_style.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace kavri::shell {

QString interface_font_family() {
#ifdef _WIN32
    return QStringLiteral("Segoe UI");
#else
    return QStringLiteral("Carlito");
#endif
}

void use_interface_fonts() {
#ifndef _WIN32
    // Qt consults a substitution only when the requested family is missing, so an installed "Segoe
    // UI" still wins.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), interface_font_family());
#endif
}

QString main_style_sheet() {
    // One arg() call fills every '%1', so a literal percent sign followed by a digit would be
    // taken for a placeholder. Rules of equal weight are settled by order: a selected tab under
    // the pointer takes the later hover background (0.05, not 0.1) but keeps the selected text
    // colour.
    return QStringLiteral(R"(
QMainWindow {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #080808, stop: 1 #141414);
    color: #d0d0d0;
    font-family: '%1', sans-serif;
    font-weight: 400;
}
QTabWidget::pane {
    border: 1px solid rgba(255, 255, 255, 0.1);
    background: rgba(15, 15, 15, 0.4);
}
QTabWidget::tab-bar {
    alignment: center;
}
QTabBar::tab {
    background: transparent;
    color: #d0d0d0;
    padding: 16px 40px;
    border: none;
    font-family: '%1';
    font-weight: 500;
    text-transform: uppercase;
    letter-spacing: 1.5px;
    font-size: 13px;
    min-width: 140px;
}
QTabBar::tab:selected {
    background: rgba(255, 255, 255, 0.1);
    color: #f0f0f0;
}
QTabBar::tab:hover {
    background: rgba(255, 255, 255, 0.05);
}
QLabel {
    color: #d0d0d0;
    font-family: '%1';
    background: transparent;
    border: none;
}
QPushButton {
    background: transparent;
    color: #e0e0e0;
    border: 2px solid #d0d0d0;
    padding: 0px;
    font-family: '%1';
    font-weight: 500;
    font-size: 14px;
    border-radius: 0px;
    min-height: 45px;
    min-width: 140px;
}
QPushButton:hover {
    color: #f0f0f0;
    border: 2px solid #e0e0e0;
    background: rgba(255, 255, 255, 0.05);
}
QPushButton:pressed {
    background: rgba(255, 255, 255, 0.1);
}
QLineEdit {
    background: rgba(30, 30, 30, 0.4);
    border: 1px solid rgba(255, 255, 255, 0.1);
    color: #e0e0e0;
    padding: 0px 12px;
    font-family: '%1';
    font-size: 14px;
    border-radius: 0px;
    height: 42px;
    margin-bottom: 8px;
}
QLineEdit:focus {
    border: 1px solid rgba(255, 255, 255, 0.3);
    background: rgba(40, 40, 40, 0.4);
}
)")
        .arg(interface_font_family());
}

void fill_under_window_gradient(QWidget& window) {
    // Has to stay equal to the gradient's first stop, #080808, in the main sheet.
    const QColor start(0x08, 0x08, 0x08);
    // Each show from the tray asks again: a palette set anew would be handed
    // down to every widget of the window once more.
    if (window.palette().brush(QPalette::Window) == QBrush(start)) return;
    // Changing a copy of the current palette keeps its other roles as they are.
    QPalette palette = window.palette();
    palette.setBrush(QPalette::Window, start);
    window.setPalette(palette);
}

// The QScrollBar rules match a bar that carries this sheet itself as well as one below the area,
// so one text serves both.
QString scroll_area_style_sheet() {
    return QStringLiteral(R"(
QScrollArea {
    background: transparent;
    border: none;
}
QScrollBar:vertical {
    background: #1a1a1a;
    width: 15px;
    margin: 0px;
    border: 1px solid #2a2a2a;
}
QScrollBar::handle:vertical {
    background: #404040;
    border-radius: 0px;
    min-height: 20px;
}
QScrollBar::handle:vertical:hover {
    background: #505050;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    border: none;
    background: none;
    height: 0px;
}
QScrollBar:horizontal {
    background: #1a1a1a;
    height: 15px;
    margin: 0px;
    border: 1px solid #2a2a2a;
}
QScrollBar::handle:horizontal {
    background: #404040;
    border-radius: 0px;
    min-width: 20px;
}
QScrollBar::handle:horizontal:hover {
    background: #505050;
}
)");
}

}  // namespace kavri::shell
