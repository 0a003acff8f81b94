// Self-pipe: the signal handler writes the signal number as one byte into a
// non-blocking pipe, a QSocketNotifier on the read end wakes the event loop.
#include "kavrivpn/shell/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kavri::shell {
namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
int g_watchers = 0;
sigset_t g_watched;  // signals that got our handler, restored with the last watcher

extern "C" void write_signal_byte(int signal_number) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe means the loop already has signals to handle; dropping
    // this one changes nothing.
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

bool open_pipe_once() {
    if (g_pipe[0] >= 0) return true;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    sigemptyset(&g_watched);
    return true;
}

}  // namespace

std::vector<int> termination_signals() { return {SIGINT, SIGTERM, SIGHUP, SIGQUIT}; }

struct TerminationSignalWatcher::Impl {
    QSocketNotifier* notifier = nullptr;
};

TerminationSignalWatcher::TerminationSignalWatcher(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!open_pipe_once()) return;
    ++g_watchers;
    impl_->notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(impl_->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Several watchers may share the pipe; whoever reads a byte owns it.
        while (::read(g_pipe[0], &byte, 1) == 1) emit received(static_cast<int>(byte));
    });
}

TerminationSignalWatcher::~TerminationSignalWatcher() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!impl_->notifier) return;
    if (--g_watchers == 0) {
        for (int s : termination_signals()) {
            if (sigismember(&g_watched, s)) std::signal(s, SIG_DFL);
        }
        sigemptyset(&g_watched);
    }
}

bool TerminationSignalWatcher::watch(int signal_number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!impl_->notifier) return false;
    struct sigaction action {};
    action.sa_handler = write_signal_byte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal_number, &action, nullptr) != 0) return false;
    sigaddset(&g_watched, signal_number);
    return true;
}

}  // namespace kavri::shell
