#pragma once
// The window's icon in the notification area: its image, its menu
// ("Показать", "Выход") and the balloon shown when the window goes to the
// tray. It never touches the window; what the user asks for leaves through
// its signals.

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace kavri::shell {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Builds and shows the icon ("tray_icon") and its menu ("tray_menu"),
    // both owned by `window`. From here on closing the last visible window
    // no longer ends the application: only the quit and the signals do.
    explicit TrayIcon(QWidget* window);

    // The balloon after the window went to the tray. Throws
    // std::runtime_error when the icon is gone.
    void show_hidden_message();

signals:
    // "Показать" in the menu.
    void show_requested();
    // A double click; "tray_icon_double_clicked" is recorded after the
    // receivers ran.
    void restore_requested();
    // "Выход" in the menu.
    void quit_requested();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QPointer<QSystemTrayIcon> icon_;
};

}  // namespace kavri::shell
