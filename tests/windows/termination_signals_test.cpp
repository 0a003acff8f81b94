// The console's control events reach the GUI thread as the POSIX numbers the
// shutdown sequence knows: Ctrl+C as SIGINT, Ctrl+Break as SIGTERM, each only
// while it is watched, and only once the event loop runs. The events are real
// ones, raised for this process's console group with GenerateConsoleCtrlEvent.
#include "kavrivpn/shell/termination_signals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <csignal>
#include <vector>

#include <windows.h>

using kavri::shell::TerminationSignalWatcher;

namespace {

// The events need a console: the test program gets one of its own (under a
// test runner it has none).
QCoreApplication& application() {
    static const bool console = (::FreeConsole(), ::AllocConsole());
    EXPECT_TRUE(console) << "AllocConsole: " << ::GetLastError();
    static int argc = 1;
    static char name[] = "termination_signals_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Raises `event` and runs the event loop until `arrived` holds or a generous
// bound ran out; what the watcher emitted meanwhile.
std::vector<int> received_after(TerminationSignalWatcher& watcher, DWORD event,
                                const std::function<bool(const std::vector<int>&)>& arrived) {
    std::vector<int> got;
    QObject::connect(&watcher, &TerminationSignalWatcher::received, [&got](int number) { got.push_back(number); });
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(event, 0)) << "GenerateConsoleCtrlEvent: " << ::GetLastError();
    QDeadlineTimer bound(60000);
    while (!arrived(got) && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Anything more that was coming has come by now.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return got;
}

TEST(WindowsTerminationSignals, ConsoleEventsArriveAsTheirPosixNumbers) {
    application();
    struct Case {
        const char* name;
        DWORD event;
        int expected;
    };
    for (const Case& c : {Case{"Ctrl+C", CTRL_C_EVENT, SIGINT}, Case{"Ctrl+Break", CTRL_BREAK_EVENT, SIGTERM}}) {
        SCOPED_TRACE(c.name);
        // Wine raises Ctrl+Break for a whole console group only as a failure
        // (ERROR_INVALID_HANDLE); Windows delivers it.
        if (c.event == CTRL_BREAK_EVENT && under_wine()) continue;
        TerminationSignalWatcher watcher;
        ASSERT_TRUE(watcher.watch(SIGINT));
        ASSERT_TRUE(watcher.watch(SIGTERM));
        EXPECT_EQ(received_after(watcher, c.event, [](const std::vector<int>& got) { return !got.empty(); }),
                  std::vector<int>{c.expected});
    }
}

std::atomic<int> g_passed_on{0};
BOOL WINAPI next_handler(DWORD event) {
    if (event == CTRL_C_EVENT) ++g_passed_on;
    return TRUE;  // handled: the default handler would end the process
}

TEST(WindowsTerminationSignals, AnUnwatchedEventIsPassedOnAndOtherSignalsAreRefused) {
    application();
    // Installed first, so it is asked after the watcher's handler.
    ASSERT_TRUE(::SetConsoleCtrlHandler(next_handler, TRUE));
    {
        TerminationSignalWatcher watcher;
        EXPECT_FALSE(watcher.watch(SIGABRT));
        ASSERT_TRUE(watcher.watch(SIGTERM));
        EXPECT_TRUE(received_after(watcher, CTRL_C_EVENT, [](const std::vector<int>&) { return g_passed_on > 0; })
                        .empty());
        EXPECT_EQ(g_passed_on.load(), 1);
    }
    ::SetConsoleCtrlHandler(next_handler, FALSE);
}

}  // namespace
