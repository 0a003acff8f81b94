#pragma once
// Every way out of the application ends in the window's cleanup: the exit
// hooks (the process ending on its own), SIGINT / SIGTERM and the tray's
// quit. This part owns those ways and the replaceable cleanup operation they
// run: the plain cleanup until the proxy is protected, then "proxy off, then
// cleanup".

#include <QObject>

#include <functional>
#include <memory>

namespace kavri::shell {

class ExitHook;
class TerminationSignalWatcher;

class ShutdownSequence : public QObject {
    Q_OBJECT
public:
    // `cleanup` stops the connection, ends every core and switches the
    // proxy off; `disable_proxy` only switches the proxy off. Neither may
    // throw.
    ShutdownSequence(std::function<void()> cleanup, std::function<void()> disable_proxy, QObject* parent = nullptr);
    ~ShutdownSequence() override;

    // The first exit hook (the plain cleanup) and the watch on SIGINT and
    // SIGTERM.
    void arm();
    // The second exit hook (proxy off); the cleanup operation becomes the
    // proxy off followed by the operation in place now.
    void protect_proxy();
    // Whatever cleanup operation is in place at this moment.
    void run();

private:
    // Records the signal, runs the cleanup operation in place now and exits
    // with status 0. Runs on the GUI thread, never in the signal's context.
    void signal_received(int signal_number);

    std::function<void()> cleanup_;
    std::function<void()> disable_proxy_;
    std::function<void()> operation_;
    std::unique_ptr<ExitHook> cleanup_exit_hook_;
    std::unique_ptr<ExitHook> proxy_exit_hook_;
    TerminationSignalWatcher* signal_watcher_ = nullptr;
};

}  // namespace kavri::shell
