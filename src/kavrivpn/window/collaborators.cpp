#include "kavrivpn/window/collaborators.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace kavri::shell {

Collaborators Collaborators::system_defaults() {
    Collaborators c;
    c.dialogs = std::make_shared<ModalDialogPresenter>();
    c.url_opener = std::make_shared<DesktopUrlOpener>();
    c.settings = Settings::load();
    c.engine = EngineFacilities::system_defaults();
    c.system_tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    c.available_screen = primary_screen_room;
    return c;
}

QRect primary_screen_room() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace kavri::shell
