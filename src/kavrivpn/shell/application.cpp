#include "kavrivpn/shell/application.h"

#include "analytics/analytics.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace kavri::shell {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        crash_exit(e.what());
    } catch (...) {
        crash_exit("unknown failure");
    }
}

void crash_exit(const char* what) {
    analytics::record_failure(std::runtime_error(what));
    analytics::record_event("app_crash", {{"error", what}});
    std::exit(1);
}

}  // namespace kavri::shell
