#pragma once
// Every way out of the application ends in the window's cleanup: the exit
// hooks (the process ending on its own), SIGINT / SIGTERM and the tray's
// quit. This part owns those ways and the replaceable cleanup operation they
// run: the plain cleanup until the proxy is protected, then "proxy off, then
// cleanup".

#include <QObject>

#include <memory>

namespace kavri::shell {

class ExitHook;
class TerminationSignalWatcher;

class ShutdownSequence : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSequence(QObject* parent = nullptr);
    ~ShutdownSequence() override;

    // The first exit hook (the plain cleanup) and the watch on SIGINT and
    // SIGTERM.
    void arm();
    // The second exit hook (proxy off); the cleanup operation becomes the
    // proxy off followed by the cleanup.
    void protect_proxy();
    // Whatever cleanup operation is in place at this moment: nothing before
    // arm, the cleanup, or the proxy off and then the cleanup.
    void run();

signals:
    // Stop the connection, end every core and switch the proxy off. The
    // receivers must not throw. An exit hook may emit from any thread that
    // ends the process: connect directly.
    void cleanup_requested();
    // Only switch the proxy off; the same rules.
    void proxy_off_requested();

private:
    // Records the signal, runs the cleanup operation in place now and exits
    // with status 0. Runs on the GUI thread, never in the signal's context.
    void signal_received(int signal_number);

    bool armed_ = false;
    bool proxy_protected_ = false;
    std::unique_ptr<ExitHook> cleanup_exit_hook_;
    std::unique_ptr<ExitHook> proxy_exit_hook_;
    TerminationSignalWatcher* signal_watcher_ = nullptr;
};

}  // namespace kavri::shell
