#pragma once

#include <QApplication>

#include <string>
#include <vector>

namespace kavri::shell {

// The application object. A failure that escapes an event handler would
// otherwise unwind through Qt's event loop; here it ends the process in the
// crash path instead: recorded, "app_crash", exit status 1 (exit hooks run).
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The command line as the program received it, its own path first. The
    // toolkit takes its own options (-style, -platform, ...) out of argv while
    // it is constructed; an elevated relaunch must get them all.
    const std::vector<std::string>& received_arguments() const { return received_arguments_; }

private:
    std::vector<std::string> received_arguments_;
};

// Records a failure that escaped the event loop and exits with status 1.
[[noreturn]] void crash_exit(const char* what);

}  // namespace kavri::shell
