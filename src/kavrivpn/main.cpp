#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "kavrivpn/connection/flag_cache.h"
#include "common/paths.h"
#include "kavrivpn/kit/after_first_paint.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/kit/exit_hooks.h"
#include "kavrivpn/kit/main_style.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "kavrivpn/shell/single_instance.h"
#include "kavrivpn/shell/toolkit_translation.h"
#include "platform/private_file.h"
#include "platform/privileges.h"
#include "kavrivpn/window/vpn_client.h"

#include <QFont>

#ifdef KAVRIVPN_STARTUP_PROBE
// The start-up benchmark builds this very file with its probe, so that it
// measures the start a user gets.
#include "startup_probe.h"
#define STARTUP_PHASE(name) kavri::bench::phase(name)
#else
#define STARTUP_PHASE(name)
#endif

#include <cstdlib>
#include <exception>
#include <filesystem>

namespace {

bool running_elevated() {
    try {
        return kavri::platform::system_privileges()->is_admin();
    } catch (...) {
        return false;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before the first line: started from a command prompt, the lines show there.
    kavri::attach_parent_console();
    STARTUP_PHASE("main");
    const kavri::Settings settings = kavri::Settings::load();

    // The application object and the window are never destroyed: the exit
    // hooks run after main and still need the window and its engine.
    auto* app = new kavri::shell::Application(argc, argv);
    STARTUP_PHASE("application");
    kavri::shell::install_toolkit_translation(*app);

    const QString data_folder = QString::fromStdString(kavri::user_data_dir().u8string());
    // The uninstaller's start: the running client quits (switching its proxy
    // off and ending its core) before the files go. Nothing else happens.
    if (app->arguments().contains(QStringLiteral("--quit"))) {
        using Outcome = kavri::shell::SingleInstance::QuitOutcome;
        const Outcome outcome = kavri::shell::SingleInstance::ask_to_quit(data_folder);
        kavri::write_line(outcome == Outcome::Ended         ? "The running client quit"
                          : outcome == Outcome::NoneRunning ? "No client was running"
                                                            : "The running client did not quit");
        std::exit(outcome == Outcome::StillRunning ? 1 : 0);
    }

    // One client per user, settled before anything sweeps, touches the proxy
    // or records: a second start only brings the running window forward,
    // and never runs beside a client it can't reach.
    auto* instance = new kavri::shell::SingleInstance(data_folder, running_elevated(), app);
    const auto role = instance->claim();
    if (role == kavri::shell::SingleInstance::Role::Redirected) {
        kavri::analytics::setup_facility(settings);
        kavri::analytics::record_event("second_instance_redirected");
        std::exit(0);
    }
    if (role == kavri::shell::SingleInstance::Role::Unanswered) {
        kavri::write_line("Another client holds the data folder and does not answer: " + instance->problem());
        kavri::analytics::setup_facility(settings);
        kavri::analytics::record_event("second_instance_unanswered", {{"problem", instance->problem()}});
        DarkMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Предупреждение"));
        box.setText(QStringLiteral("KAVRI VPN уже запущен, но не отвечает. "
                                   "Закройте запущенное приложение и попробуйте снова."));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        std::exit(1);
    }
    if (role != kavri::shell::SingleInstance::Role::Unguarded) {
        // The folder is this client's alone now: what a write cut short by
        // an earlier end left behind goes (it may hold a protected token).
        for (const std::string& name : kavri::platform::remove_leftover_temporary_files(kavri::user_data_dir()))
            kavri::write_line("Removed a leftover temporary file: " + name);
    }

    // Analytics comes first so that every later step, the engine's included,
    // is recorded under the same installation identifier. The events wait
    // in the queue until the window is shown and idle: the HTTP library's
    // set-up for sending them (its module, the TLS library and its
    // certificates) would otherwise compete with the start.
    kavri::analytics::setup_backend_module(settings, kavri::analytics::Warmup::BeforeFirstSend);
    kavri::analytics::setup_application_module();
    STARTUP_PHASE("analytics");

    try {
        kavri::connection::download_flag_images(settings);
    } catch (const std::exception& e) {
        kavri::write_line("Flag download failed, using fallback flags");
        kavri::analytics::record_failure(e);
    }

    STARTUP_PHASE("flags");
    kavri::shell::use_interface_fonts();
    QApplication::setFont(QFont(kavri::shell::interface_font_family(), 11));

    auto collaborators = VPNClient::Collaborators::system_defaults();
    collaborators.settings = settings;
    collaborators.engine.program_arguments = app->received_arguments();
    auto* window = new VPNClient(std::move(collaborators));
    STARTUP_PHASE("window");
    QObject::connect(instance, &kavri::shell::SingleInstance::show_requested, window, [window] {
        // Out of the tray if hidden, restored if minimised, and in front.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        kavri::write_line("Another start brought the window forward");
    });
    QObject::connect(instance, &kavri::shell::SingleInstance::quit_requested, window,
                     [window] { window->quit_application(); });
    // The meeting point goes with the process however it exits on its own
    // (a kill leaves it, and the next start replaces it). Never destroyed:
    // the hook runs after main.
    new kavri::shell::ExitHook([instance] { instance->close(); });
#ifdef KAVRIVPN_STARTUP_PROBE
    kavri::bench::report_when_idle_after_first_paint();
#endif
    kavri::shell::when_idle_after_first_paint(*window, [] { kavri::analytics::start_sending(); });
    window->show();
    STARTUP_PHASE("shown");

    const int code = app->exec();
    std::exit(code);
}
