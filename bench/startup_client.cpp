// The client's own start-up sequence, measured once its loop is idle with
// the window shown.
#include "startup_probe.h"

#include "analytics/analytics.h"
#include "common/settings.h"
#include "kavrivpn/connection/flag_cache.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/vpn_client.h"

#include <QFont>

int main(int argc, char** argv) {
    const kavri::Settings settings = kavri::Settings::load();
    kavri::analytics::setup_backend_module(settings);
    kavri::analytics::setup_application_module();
    auto* app = new kavri::shell::Application(argc, argv);
    kavri::connection::download_flag_images(settings);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 11));
    auto collaborators = VPNClient::Collaborators::system_defaults();
    collaborators.settings = settings;
    auto* window = new VPNClient(std::move(collaborators));
    window->show();
    kavri::bench::report_when_idle();
    return app->exec();
}
