// The notification-area icon with its menu.
#include "kavrivpn/shell/tray_icon.h"

#include "analytics/analytics.h"
#include "kavrivpn/kit/main_style.h"
#include "kavrivpn/kit/shipped_picture.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <stdexcept>

using kavri::analytics::record_event;

namespace {

QIcon tray_image() {
    if (QFileInfo::exists(QStringLiteral("logo.png"))) return kavri::shell::shipped_icon(QStringLiteral("logo.png"));
    QPixmap square(32, 32);
    square.fill(QColor(QStringLiteral("#2a2a2a")));
    QPainter painter(&square);
    painter.setPen(QColor(QStringLiteral("#ffffff")));
    painter.setFont(QApplication::font());
    painter.drawText(square.rect(), Qt::AlignCenter, QStringLiteral("VPN"));
    painter.end();
    return QIcon(square);
}

}  // namespace

namespace kavri::shell {

TrayIcon::TrayIcon(QWidget* window) : QObject(window) {
    // The window lives on in the tray, so closing the last visible
    // window (a dialog shown while the window is hidden) must not end
    // the application; only the tray's quit and the signals do.
    QApplication::setQuitOnLastWindowClosed(false);

    icon_ = new QSystemTrayIcon(tray_image(), window);
    icon_->setObjectName(QStringLiteral("tray_icon"));

    // The menu lives as long as the icon, that is, as long as the window.
    auto* menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("tray_menu"));
    // The desktop draws the menu outside the window's sheet; it carries the
    // dark look of the window's dialogs itself.
    menu->setStyleSheet(QStringLiteral(
                            "QMenu { background-color: #1a1a1a; color: #ffffff; border: 1px solid #555555;"
                            " padding: 4px 0px; font-family: '%1', sans-serif; font-size: 14px; }"
                            " QMenu::item { padding: 8px 24px; background: transparent; }"
                            " QMenu::item:selected { background-color: #3a3a3a; }")
                            .arg(kavri::shell::interface_font_family()));
    QAction* show_action = menu->addAction(QStringLiteral("Показать"));
    connect(show_action, &QAction::triggered, this, &TrayIcon::show_requested);
    QAction* quit_action = menu->addAction(QStringLiteral("Выход"));
    connect(quit_action, &QAction::triggered, this, &TrayIcon::quit_requested);

    icon_->setContextMenu(menu);
    connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    icon_->show();
}

void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        emit restore_requested();
        record_event("tray_icon_double_clicked");
    } else if (reason == QSystemTrayIcon::Trigger) {
        record_event("tray_icon_single_clicked");
    }
}

void TrayIcon::show_hidden_message() {
    if (!icon_) throw std::runtime_error("no tray icon to show the message");
    icon_->showMessage(QStringLiteral("KAVRI VPN"), QStringLiteral("Приложение свернуто в трей. Двойной клик для открытия."),
                       QSystemTrayIcon::Information, 2000);
}

}  // namespace kavri::shell
