// The client's own start-up sequence, measured once its loop is idle after
// the window's first paint.
#include "startup_probe.h"

#include "analytics/analytics.h"
#include "common/settings.h"
#include "kavrivpn/connection/flag_cache.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/vpn_client.h"

#include <QFont>

#include <cstdio>
#include <cstdlib>

// With KAVRIVPN_BENCH_PHASES set, prints when each start-up phase ended
// (milliseconds of wall time) to standard error.
static void phase(const char* name) {
    static const bool on = std::getenv("KAVRIVPN_BENCH_PHASES") != nullptr;
    if (on) std::fprintf(stderr, "phase %-22s %lld\n", name, kavri::bench::realtime_ns() / 1000000LL);
}

int main(int argc, char** argv) {
    phase("main");
    const kavri::Settings settings = kavri::Settings::load();
    kavri::analytics::setup_backend_module(settings);
    kavri::analytics::setup_application_module();
    phase("analytics");
    auto* app = new kavri::shell::Application(argc, argv);
    phase("application");
    kavri::connection::download_flag_images(settings);
    phase("flags");
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 11));
    auto collaborators = VPNClient::Collaborators::system_defaults();
    collaborators.settings = settings;
    phase("collaborators");
    auto* window = new VPNClient(std::move(collaborators));
    phase("window");
    kavri::bench::report_when_idle_after_first_paint();
    window->show();
    phase("shown");
    return app->exec();
}
