#include "kavrivpn/window/collaborators.h"

#include <QSystemTrayIcon>

namespace kavri::shell {

Collaborators Collaborators::system_defaults() {
    Collaborators c;
    c.dialogs = std::make_shared<ModalDialogPresenter>();
    c.url_opener = std::make_shared<DesktopUrlOpener>();
    c.settings = Settings::load();
    c.engine = EngineFacilities::system_defaults();
    c.system_tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return c;
}

}  // namespace kavri::shell
