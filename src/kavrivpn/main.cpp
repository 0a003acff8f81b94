#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "kavrivpn/connection/flag_cache.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/vpn_client.h"

#include <QFont>

#include <cstdlib>
#include <exception>

int main(int argc, char* argv[]) {
    const kavri::Settings settings = kavri::Settings::load();

    // Analytics comes first so that every later step, the engine's included,
    // is recorded under the same installation identifier.
    kavri::analytics::setup_backend_module(settings);
    kavri::analytics::setup_application_module();

    // The application object and the window are never destroyed: the exit
    // hooks run after main and still need the window and its engine.
    auto* app = new kavri::shell::Application(argc, argv);

    try {
        kavri::connection::download_flag_images(settings);
    } catch (const std::exception& e) {
        kavri::write_line("Flag download failed, using fallback flags");
        kavri::analytics::record_failure(e);
    }

    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 11));

    auto collaborators = VPNClient::Collaborators::system_defaults();
    collaborators.settings = settings;
    collaborators.engine.program_arguments = app->received_arguments();
    auto* window = new VPNClient(std::move(collaborators));
    window->show();

    const int code = app->exec();
    std::exit(code);
}
