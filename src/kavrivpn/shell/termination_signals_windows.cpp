// The console control handler runs on a thread of its own; it queues the
// work to the watcher's (GUI) thread. For close, log-off and shut-down the
// system ends the process once the handler returns, so the handler waits
// there while the GUI thread cleans up and exits.
#include "kavrivpn/shell/termination_signals.h"

#include <QMetaObject>
#include <QPointer>

#include <csignal>
#include <mutex>
#include <vector>

#include <windows.h>

namespace kavri::shell {
namespace {

std::mutex g_mutex;
std::vector<TerminationSignalWatcher*> g_watchers;
bool g_watch_int = false;
bool g_watch_term = false;
bool g_handler_installed = false;

int signal_for(DWORD control) {
    switch (control) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return SIGTERM;
    default: return 0;
    }
}

BOOL WINAPI on_console_control(DWORD control) {
    const int number = signal_for(control);
    TerminationSignalWatcher* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const bool watched = (number == SIGINT && g_watch_int) || (number == SIGTERM && g_watch_term);
        if (!watched || g_watchers.empty()) return FALSE;
        target = g_watchers.back();
    }
    QMetaObject::invokeMethod(target, [target, number] { emit target->received(number); }, Qt::QueuedConnection);
    if (control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT) return TRUE;
    // The GUI thread's exit ends the process; the system's own limit
    // bounds this wait.
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

struct TerminationSignalWatcher::Impl {};

TerminationSignalWatcher::TerminationSignalWatcher(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watchers.push_back(this);
}

TerminationSignalWatcher::~TerminationSignalWatcher() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_watchers.begin(); it != g_watchers.end(); ++it) {
        if (*it == this) {
            g_watchers.erase(it);
            break;
        }
    }
    if (g_watchers.empty() && g_handler_installed) {
        ::SetConsoleCtrlHandler(on_console_control, FALSE);
        g_handler_installed = false;
        g_watch_int = g_watch_term = false;
    }
}

// The console's events arrive as these two (close, log-off and shut-down as
// SIGTERM).
std::vector<int> termination_signals() { return {SIGINT, SIGTERM}; }

bool TerminationSignalWatcher::watch(int signal_number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (signal_number != SIGINT && signal_number != SIGTERM) return false;
    if (!g_handler_installed) {
        if (!::SetConsoleCtrlHandler(on_console_control, TRUE)) return false;
        g_handler_installed = true;
    }
    (signal_number == SIGINT ? g_watch_int : g_watch_term) = true;
    return true;
}

}  // namespace kavri::shell
