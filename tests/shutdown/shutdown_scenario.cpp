// A whole client process for the shutdown paths that can't be driven from
// outside the real binary (the tray's quit, a failure escaping the event
// loop): the same start-up as the client's main, signed in and connected
// through the staged core, then the scenario named by the first argument.
// Its sweep sees only its own children.
#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "kavrivpn/window/vpn_client.h"
#include "support/children_process_table.h"

#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <stdexcept>

namespace {

// Dialogs are written out and closed at once: nobody is there to answer.
class LoggingPresenter final : public kavri::shell::DialogPresenter {
public:
    void present(DarkMessageBox& box) override { kavri::write_line("Dialog: " + box.text().toStdString()); }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    const std::string scenario = argv[1];
    const kavri::Settings settings = kavri::Settings::load();
    kavri::analytics::setup_backend_module(settings);
    kavri::analytics::setup_application_module();
    auto* app = new kavri::shell::Application(argc, argv);

    auto collaborators = VPNClient::Collaborators::system_defaults();
    collaborators.settings = settings;
    collaborators.dialogs = std::make_shared<LoggingPresenter>();
    collaborators.engine.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
    auto* window = new VPNClient(std::move(collaborators));
    window->session().set_subscription_link(
        "vless://scenario-user-id@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01");
    window->select_server(kavri::Json{{"name", "de-1"}, {"country", "DE"}, {"ip_address", "127.0.0.1"}});
    window->toggle_connection();
    if (!window->connection().is_connected()) return 3;
    kavri::write_line("Scenario connected");

    if (scenario == "tray_quit") {
        QTimer::singleShot(0, window, [window] { window->quit_application(); });
    } else if (scenario == "crash") {
        QTimer::singleShot(0, window, [] { throw std::runtime_error("scenario failure"); });
    } else if (scenario.rfind("signal:", 0) == 0) {
        // As if the terminal or the session went away: the signal arrives
        // from outside while the loop runs.
        const int number = std::atoi(scenario.c_str() + 7);
        QTimer::singleShot(0, window, [number] { ::kill(::getpid(), number); });
    } else if (scenario == "wait") {
        // Connected until something outside ends it (the X server going away).
    } else {
        return 2;
    }
    const int code = app->exec();
    std::exit(code);
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
