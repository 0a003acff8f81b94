#pragma once
// Carries SIGINT and SIGTERM (on Windows: the console's Ctrl+C, Ctrl+Break,
// close, log-off and shut-down events) to the GUI thread. The OS-level
// handler only hands the signal number on; `received` is emitted from the
// event loop, where any work is safe.

#include <QObject>

#include <memory>

namespace kavri::shell {

class TerminationSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalWatcher(QObject* parent = nullptr);
    // Restores the default dispositions once no watcher is left.
    ~TerminationSignalWatcher() override;

    // Starts watching one signal (SIGINT or SIGTERM); false when the OS
    // refused the handler.
    bool watch(int signal_number);

signals:
    // The POSIX number: 2 for SIGINT, 15 for SIGTERM.
    void received(int signal_number);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri::shell
