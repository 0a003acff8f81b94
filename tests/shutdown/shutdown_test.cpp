// Tray residence and the cleanup, in-process: the window, its engine and
// the staged devcore, GSettings in a private keyfile.
#include "connection/connection_fixture.h"
#include "support/find_widget.h"

#include <QSystemTrayIcon>

#include "kavrivpn/kit/exit_hooks.h"
#include "kavrivpn/shell/termination_signals.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace kavri::testing;
using kavri::Json;

namespace {

// Drives a client window through the ways it can stop being used (cleanup, tray quit, closing, a
// killed core) and checks what is left behind. The connected cases start from connect_window(),
// then clear the captured events so that only the step under test is counted. They compare four
// things that must agree: the connection state, the system proxy mode, the number of running cores
// and the recorded analytics events. Cores end asynchronously, so a count of zero is checked only
// after wait_for_no_cores(). The signal watcher and exit hook cases need no window and are plain
// tests outside the fixture.
class Shutdown : public ConnectionFixture {
protected:
    // The core is staged before the window exists, and the window must be ready before the toggle.
    // The closing asserts fix the starting point for callers: connected, with the proxy switched
    // to manual. A failing ASSERT returns from this helper only, not from the test that called it.
    void connect_window() {
        stage_core(Core::Devcore);
        make_ready_window();
        window->toggle_connection();
        ASSERT_TRUE(connection().is_connected());
        ASSERT_EQ(proxy_mode(), "'manual'");
    }
    // Polls for at most 100 rounds of 20 ms, about two seconds, and returns without a verdict
    // either way. A test that needs the cores gone has to check running_cores() itself afterwards.
    void wait_for_no_cores() {
        for (int i = 0; i < 100 && running_cores() > 0; ++i) QThread::msleep(20);
    }
};

TEST_F(Shutdown, CleanupTwiceSucceedsBothTimes) {
    connect_window();
    capture.clear();

    window->cleanup();
    window->cleanup();

    EXPECT_FALSE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'none'");
    wait_for_no_cores();
    EXPECT_EQ(running_cores(), 0);
    const auto exits = capture.named("app_exit");
    // Each run records its own app_exit, while the stop of the connection may be recorded only
    // once, by the run that found it.
    ASSERT_EQ(exits.size(), 2u);
    for (const auto& e : exits) {
        EXPECT_EQ(e["properties"]["is_connected"], false);
        EXPECT_EQ(e["properties"]["is_logged_in"], false);
        // No tick was run in this test, so the duration is zero in both events; the tray quit
        // below ticks 42 seconds and expects 42.
        EXPECT_EQ(e["properties"]["session_duration"], 0);
    }
    EXPECT_EQ(capture.named("vpn_stopped").size(), 1u) << "the second run finds no connection";
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

TEST_F(Shutdown, TrayQuitWhileConnectedRunsTheProtectedCleanup) {
    connect_window();
    tick(42);
    capture.clear();

    QAction* quit = named<QSystemTrayIcon>(*window, "tray_icon")->contextMenu()->actions().at(1);
    // The entry is picked by position, so its text is checked before it is triggered: a reordered
    // menu fails here instead of running another action.
    ASSERT_EQ(quit->text(), "Выход");
    quit->trigger();

    const std::vector<std::string> expected{"quit_application_clicked", "forced_proxy_disable", "vpn_stopped",
                                            "app_exit"};
    // Starting at -1 makes the first search begin at index 0, and each later one begins just after
    // the previous match. A name that isn't found gives -1, which can never be greater than `at`,
    // so absence and wrong order fail the same assert. Other events may lie in between.
    int at = -1;
    for (const auto& name : expected) {
        const int next = capture.index_of(name, at + 1);
        ASSERT_GT(next, at) << name << " out of order";
        at = next;
    }
    // Exactly one proxy switch-off before the connection's own stop.
    EXPECT_EQ(capture.named("forced_proxy_disable").size(), 1u);
    EXPECT_EQ(capture.named("app_exit")[0]["properties"]["is_connected"], false);
    // The connection is already down when app_exit is recorded, yet the event must still carry the
    // 42 seconds it lasted.
    EXPECT_EQ(capture.named("app_exit")[0]["properties"]["session_duration"], 42);
    EXPECT_EQ(proxy_mode(), "'none'");
    wait_for_no_cores();
    EXPECT_EQ(running_cores(), 0);
}

TEST_F(Shutdown, ClosingHidesToTrayAndKeepsTheConnection) {
    connect_window();
    window->apply_signed_in_layout(VPNClient::ConnectionTab);
    window->show();
    EXPECT_TRUE(connection_timer()->isActive());
    capture.clear();

    window->close();
    tick(3);

    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(connection().is_connected());
    // In the tray the counter rests: a connection costs no work there.
    EXPECT_FALSE(connection_timer()->isActive());
    EXPECT_EQ(label("connection_time_label")->text(), "00:00:03");
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(running_cores(), 1);
    EXPECT_TRUE(capture.has("window_closed_to_tray"));
    EXPECT_FALSE(capture.has("$exception")) << "the balloon should have been shown";

    // A single click only records; a double click brings the window back.
    emit named<QSystemTrayIcon>(*window, "tray_icon")->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(capture.has("tray_icon_single_clicked"));
    // Context is the activation that asks for the icon's menu, so it must not bring the window
    // back either.
    emit named<QSystemTrayIcon>(*window, "tray_icon")->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window->isVisible());
    *collab.counter_clock_ms += 2500;
    emit named<QSystemTrayIcon>(*window, "tray_icon")->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(capture.has("tray_icon_double_clicked"));
    EXPECT_TRUE(connection().is_connected());
    // Shown again, it has caught up on the whole seconds spent in the tray
    // and goes on at the next one.
    EXPECT_EQ(label("connection_time_label")->text(), "00:00:05");
    EXPECT_TRUE(connection_timer()->isActive());
    // The clock stood at 3 s and moved on by 2500 ms, giving 5500 ms. The label shows the 5 whole
    // seconds, and the next one is due at 6000 ms, 500 ms away.
    EXPECT_EQ(connection_timer()->interval(), 500);

    // A dialog closed while the window is in the tray doesn't end the
    // application.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    window->hide();
}

TEST_F(Shutdown, ClosingWithoutTrayIconStillHidesAndRecordsTheBalloonFailure) {
    make_window();
    window->show();
    // Deleting the icon also takes it off its parent's list of children, so the window's own
    // destruction doesn't delete it a second time.
    delete named<QSystemTrayIcon>(*window, "tray_icon");  // the icon is gone
    capture.clear();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(capture.has("window_closed_to_tray"));
    EXPECT_EQ(capture.names().size(), 2u) << "the close and the recorded failure";
}

// Stock GNOME shows no notification area: a window hidden there could never
// be brought back, so closing minimises it to the taskbar instead.
TEST_F(Shutdown, WithoutANotificationAreaClosingMinimisesAndKeepsTheConnection) {
    // Set before the window is made, because the window already acts on the answer when it is
    // built: without a notification area it creates no icon.
    collab.tray_available = [] { return false; };
    connect_window();
    window->show();
    capture.clear();

    window->close();
    QCoreApplication::processEvents();

    // Qt still counts a minimised window as visible, so this check rules out hiding and the next
    // one rules out a close that did nothing.
    EXPECT_TRUE(window->isVisible()) << "hidden with no way back";
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(running_cores(), 1);
    // The whole list is compared, so a recorded balloon failure would show up as an extra name.
    EXPECT_EQ(capture.names(), std::vector<std::string>{"window_closed_to_tray"}) << "no balloon attempted";
}

TEST_F(Shutdown, WithoutANotificationAreaNoBalloonFailureIsRecorded) {
    collab.tray_available = [] { return false; };
    make_window();
    window->show();
    EXPECT_EQ(window->findChild<QSystemTrayIcon*>("tray_icon"), nullptr) << "an icon nobody can see";
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    capture.clear();
    window->close();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(capture.has("$exception"));
    EXPECT_EQ(window->findChild<QSystemTrayIcon*>("tray_icon"), nullptr);
}

// A notification area that comes up after the client (a panel started
// late) gets the icon when the window is first closed into it.
TEST_F(Shutdown, NotificationAreaThatAppearsLaterGetsTheIconAtTheClose) {
    // The flag is shared between the test and the lambda, so the answer can change after the
    // window has been built with the first one.
    auto available = std::make_shared<bool>(false);
    collab.tray_available = [available] { return *available; };
    make_window();
    window->show();
    ASSERT_EQ(window->findChild<QSystemTrayIcon*>("tray_icon"), nullptr);

    *available = true;
    capture.clear();
    window->close();

    EXPECT_FALSE(window->isVisible()) << "hidden to the tray, not minimised";
    auto* icon = window->findChild<QSystemTrayIcon*>("tray_icon");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon->contextMenu(), nullptr);
    // An icon made this late needs the complete menu, since quitting from the tray depends on its
    // second entry.
    EXPECT_EQ(icon->contextMenu()->actions().at(1)->text(), "Выход");
    EXPECT_EQ(capture.names(), std::vector<std::string>{"window_closed_to_tray"}) << "the balloon went out";
}

TEST_F(Shutdown, TrayMenuShowsTheWindow) {
    make_window();
    QMenu* menu = named<QSystemTrayIcon>(*window, "tray_icon")->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Показать");
    // make_window() leaves the window hidden, so the trigger below is what shows it.
    EXPECT_FALSE(window->isVisible());
    menu->actions()[0]->trigger();
    EXPECT_TRUE(window->isVisible());
    window->hide();
}

TEST_F(Shutdown, TrayIconIsTheLogoOrTheDrawnSquare) {
    make_window();
    const QImage drawn = named<QSystemTrayIcon>(*window, "tray_icon")->icon().pixmap(32, 32).toImage();
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    EXPECT_EQ(drawn.pixelColor(0, 0), QColor("#2a2a2a"));
    EXPECT_EQ(drawn.pixelColor(31, 31), QColor("#2a2a2a"));
    int white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) white += drawn.pixelColor(x, y) == QColor("#ffffff");
    EXPECT_GT(white, 0) << "the text \"VPN\"";
    // The first window goes before the logo is put in place, and a new one is built afterwards, so
    // that its icon comes from a start that finds the file.
    window.reset();

    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/logo.png"), client_dir() + "/logo.png"));
    make_window();
    const QImage logo = QImage(client_dir() + "/logo.png").scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage shown = named<QSystemTrayIcon>(*window, "tray_icon")->icon().pixmap(32, 32).toImage();
    EXPECT_NE(shown.pixelColor(0, 0), QColor("#2a2a2a"));
    // A null image would yield an invalid colour, which also differs from the square's grey, so
    // the check above proves nothing without this one.
    EXPECT_FALSE(shown.isNull());
    (void)logo;
}

// ------------------------------------------------- termination signals

TEST(TerminationSignals, ReachTheGuiThreadNotTheSignalContext) {
    kavri::shell::TerminationSignalWatcher watcher;
    ASSERT_TRUE(watcher.watch(SIGINT));
    ASSERT_TRUE(watcher.watch(SIGTERM));
    std::vector<int> received;
    QObject::connect(&watcher, &kavri::shell::TerminationSignalWatcher::received, [&](int number) {
        // The lambda is connected without a context object, so it runs directly in whichever
        // thread emits. This check therefore shows where the watcher emits, not where Qt delivered
        // the call.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        received.push_back(number);
    });

    std::raise(SIGTERM);
    // raise() returns only after the handler has run, so an empty list here shows that the signal
    // is held back until events are processed.
    EXPECT_TRUE(received.empty()) << "handled inside the signal handler";
    // Sent to the whole process from a second thread; the join makes sure it was sent before the
    // event loop is polled.
    std::thread([] { ::kill(::getpid(), SIGINT); }).join();

    QElapsedTimer timer;
    timer.start();
    while (received.size() < 2 && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
}

// ------------------------------------------------------------ exit hooks

TEST(ExitHooks, RunNewestFirstInterleavedWithOtherExitHandlers) {
    // This style runs the statement in a freshly executed test process rather than a bare fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Registration order is A, hook1, the short-lived hook, B, hook2, and the exit runs it
    // backwards. The hook in the inner block is destroyed before the exit and must print nothing:
    // its line would fall between B and hook1 and break the expected text. The two kept hooks are
    // allocated and never deleted, so they are still armed at exit.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("A\n", stderr); });
            static auto* first = new kavri::shell::ExitHook([] { std::fputs("hook1\n", stderr); });
            { kavri::shell::ExitHook gone([] { std::fputs("disarmed\n", stderr); }); }
            std::atexit([] { std::fputs("B\n", stderr); });
            static auto* second = new kavri::shell::ExitHook([] { std::fputs("hook2\n", stderr); });
            (void)first;
            (void)second;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "hook2\nB\nhook1\nA\n");
}


// The core killed from outside while connected: the window follows the
// controller back to the disconnected look, with the dialog.
TEST_F(Shutdown, ACoreKilledWhileConnectedLeavesTheWindowDisconnectedWithTheDialog) {
    connect_window();
    capture.clear();
    long pid = 0;
    for (const auto& entry : kavri::test::ChildrenProcessTable().list())
        for (const auto& name : entry.names)
            if (name.find("xray") != std::string::npos) pid = entry.pid;
    // Must hold before the kill below: a pid of 0 would signal the test's whole process group.
    ASSERT_GT(pid, 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    for (int i = 0; i < 2000 && dialogs().empty(); ++i) {
        // The window learns of the exit through the event loop, so the wait has to process events
        // and not merely sleep.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }

    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].text, "VPN-соединение прервано: ядро VPN завершило работу");
    EXPECT_EQ(dialogs()[0].title, "Ошибка");
    EXPECT_EQ(label("vpn_status_text")->text(), "Неактивен");
    EXPECT_FALSE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(capture.named("xray_exited_unexpectedly").size(), 1u);

    // Quitting afterwards brings no second dialog.
    window->quit_application();
    EXPECT_EQ(dialogs().size(), 1u);
}

// A quit while connected ends the core on purpose: no dialog, no event.
TEST_F(Shutdown, AQuitWhileConnectedIsNoUnexpectedExit) {
    connect_window();
    capture.clear();
    window->quit_application();
    wait_for_no_cores();
    // With the core gone, these rounds give a late exit report the chance to arrive; without them
    // the absence checks below could pass too early.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(dialogs().empty());
    EXPECT_FALSE(capture.has("xray_exited_unexpectedly"));
}

}  // namespace
