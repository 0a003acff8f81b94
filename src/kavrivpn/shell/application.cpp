#include "kavrivpn/shell/application.h"

#include "analytics/analytics.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

namespace kavri::shell {
namespace {

// Copied out before the base class edits argv; handed to the member after.
std::vector<std::string> g_received;

char** remember_arguments(int argc, char** argv) {
    g_received.assign(argv, argv + argc);
    return argv;
}

}  // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, remember_arguments(argc, argv)), received_arguments_(std::move(g_received)) {
    // Icons (the power button's, the window's) on a scaled screen come from
    // their double size pictures, not from the single size enlarged.
    setAttribute(Qt::AA_UseHighDpiPixmaps);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        crash_exit(e.what());
    } catch (...) {
        crash_exit("unknown failure");
    }
}

// Both records must precede std::exit, which doesn't return; callers' locals are not destroyed.
void crash_exit(const char* what) {
    analytics::record_failure(std::runtime_error(what));
    analytics::record_event("app_crash", {{"error", what}});
    std::exit(1);
}

}  // namespace kavri::shell
