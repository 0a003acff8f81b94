#pragma once
// Carries SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows: the console's
// Ctrl+C, Ctrl+Break, close, log-off and shut-down events, as SIGINT and
// SIGTERM) to the GUI thread. The OS-level
// handler only hands the signal number on; `received` is emitted from the
// event loop, where any work is safe.

#include <QObject>

#include <memory>
#include <vector>

namespace kavri::shell {

// The signals that end the program the orderly way: SIGINT and SIGTERM, and
// on POSIX also SIGHUP (its terminal or session closed) and SIGQUIT, whose
// default would end it with no cleanup at all (the proxy left pointing at a
// dead port).
std::vector<int> termination_signals();

class TerminationSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalWatcher(QObject* parent = nullptr);
    // Restores the default dispositions once no watcher is left.
    ~TerminationSignalWatcher() override;

    // Starts watching one signal of termination_signals(); false when the OS
    // refused the handler.
    bool watch(int signal_number);

signals:
    // The POSIX number: 2 for SIGINT, 15 for SIGTERM, 1 for SIGHUP, 3 for SIGQUIT.
    void received(int signal_number);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri::shell
