// The connection controller on its own: a real engine (the staged devcore,
// GSettings in a keyfile, this test's children as the process table), no
// window. Its signals are what the tabs and the window follow.
#include "connection_fixture.h"

#include "backend/xray_backend.h"
#include "kavrivpn/connection/connection_controller.h"

#include <QSignalSpy>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <csignal>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

using namespace kavri::testing;
using kavri::Json;
using kavri::connection::ConnectionController;
using State = kavri::connection::ConnectionController::State;

namespace {

// Runs the controller against a real engine with no window. Signal handlers append to timeline and
// recorded_before while EventCapture collects the events, so a test can check the order of signals
// and events against each other. The base class's window stays null, so the engine has to be
// stopped by this class's own TearDown.
class ControllerPart : public ConnectionFixture {
protected:
    void make_controller(bool admin = false, bool proxy_unwritable = false) {
        kavri::EngineFacilities facilities = kavri::EngineFacilities::system_defaults();
        // All facilities must be set before the backend is built below, because they are handed
        // over in its constructor.
        facilities.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
        facilities.privileges = std::make_shared<FixedPrivileges>(admin);
        if (proxy_unwritable) {
            facilities.internet_settings = kavri::platform::gnome_proxy_settings("org.kavri.test.not.installed");
        }
        backend = std::make_unique<kavri::XrayBackend>(facilities);
        // Both lambdas read the fixture's members when they are called, so a test can set the link
        // or move the clock after construction. The explicit return type matters: without it the
        // first lambda would return a copy of user instead of a reference to it.
        controller = std::make_unique<ConnectionController>(
            *backend, admin, [this]() -> const Json& { return user; }, nullptr, [this] { return now_ms; });
        // Every signal, in order, with the number of events recorded by then.
        auto note = [this](const std::string& what) {
            timeline.push_back(what);
            // Entry i belongs to timeline[i]. The count is also the index the next event will get:
            // with 3 events recorded (0 to 2), a signal notes 3, and an event recorded after it
            // has index 3 or higher.
            recorded_before.push_back(static_cast<int>(capture.names().size()));
        };
        // The handlers capture note by value because the local is gone once make_controller
        // returns. They are connected without a context object, so they run directly in the
        // emitting thread and stay connected until the controller is destroyed.
        QObject::connect(controller.get(), &ConnectionController::state_changed, [this, note](State s) {
            note(s == State::Connected ? "connected" : "disconnected");
        });
        QObject::connect(controller.get(), &ConnectionController::error_raised, [this, note](const QString& text) {
            errors.push_back(text);
            note("error");
        });
        QObject::connect(controller.get(), &ConnectionController::warning_raised, [this, note](const QString& text) {
            warnings.push_back(text);
            note("warning");
        });
        QObject::connect(controller.get(), &ConnectionController::tun_mode_refused, [note] { note("refused"); });
        QObject::connect(controller.get(), &ConnectionController::selected_server_changed, [note] { note("selected"); });
        capture.clear();  // the engine's own start-up events
    }

    // The signal `at` of the timeline came before `event` was recorded (the
    // core's reader threads record their own events at any moment, so only
    // the order is certain).
    void expect_before(size_t at, const std::string& event) {
        // A failed ASSERT returns only from this helper; the calling test continues with the
        // failure recorded.
        ASSERT_LT(at, recorded_before.size());
        const int index = capture.index_of(event);
        ASSERT_GE(index, 0) << event;
        // Equal is still in order: a signal that saw 2 events comes before the event at index 2.
        // If it had seen 3, that event would already have been there.
        EXPECT_LE(recorded_before[at], index) << timeline[at] << " after " << event;
    }
    // The capture is cleared together with the counts because the counts are positions in it. A
    // test that clears only the capture and the timeline must not call expect_before afterwards,
    // since old counts would remain. Errors and warnings are kept, so checks on them cover the
    // whole test.
    void clear_timeline() {
        capture.clear();
        timeline.clear();
        recorded_before.clear();
    }

    // Brings the controller to the point where one toggle connects. The final clear drops the
    // "selected" signal and the selection's event, so that tests can compare the timeline exactly.
    void make_ready_controller(bool admin = false, bool proxy_unwritable = false) {
        make_controller(admin, proxy_unwritable);
        user["subscription_link"] = kLink;
        controller->select_server(server_record("de-frankfurt-1", "DE"));
        clear_timeline();
    }

    // Looks the timer up by object name among the controller's children and gives null if there is
    // none. The controller must already exist.
    QTimer* timer() const { return controller->findChild<QTimer*>("connection_timer"); }

    // Some tests end while still connected, so the engine is stopped and the proxy switched off
    // here. The backend is null when a test failed before building one. The base version must be
    // called explicitly, or stray processes would not be killed.
    void TearDown() override {
        if (backend) {
            backend->kill_existing_xray_processes();
            backend->stop_xray();
            backend->disable_system_proxy();
        }
        // The controller was built on *backend, so it has to go first.
        controller.reset();
        backend.reset();
        ConnectionFixture::TearDown();
    }

    // Starts as an empty object; the NoLink case leaves it that way to get a user without a
    // subscription link.
    Json user = Json::object();
    std::int64_t now_ms = 0;  // the counter's clock
    std::unique_ptr<kavri::XrayBackend> backend;
    std::unique_ptr<ConnectionController> controller;
    std::vector<std::string> timeline;
    std::vector<int> recorded_before;
    std::vector<QString> errors;
    std::vector<QString> warnings;
};

TEST_F(ControllerPart, ConnectAndDisconnectAnnounceTheStateBeforeTheirEvent) {
    stage_core(Core::Devcore);
    make_ready_controller();
    ASSERT_NE(timer(), nullptr);

    controller->toggle_connection();

    ASSERT_EQ(controller->state(), State::Connected);
    // The state must also be readable through Qt's property system, with the same type.
    EXPECT_EQ(controller->property("state").value<State>(), State::Connected);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 1000);
    EXPECT_EQ(proxy_mode(), "'manual'");
    // The tab restyles after the engine ran the core and before
    // "vpn_started" is recorded.
    ASSERT_EQ(timeline, std::vector<std::string>{"connected"});
    expect_before(0, "vpn_started");
    // The reverse of expect_before: the count must exceed the event's index, so an event at index
    // 5 needs at least 6 recorded when the signal came.
    EXPECT_GT(recorded_before[0], capture.index_of("xray_run_started"));

    clear_timeline();
    controller->toggle_connection();

    EXPECT_EQ(controller->state(), State::Disconnected);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
    ASSERT_EQ(timeline, std::vector<std::string>{"disconnected"});
    expect_before(0, "vpn_stopped");
    // clear_timeline keeps the errors, so this covers both the connect and the disconnect.
    EXPECT_TRUE(errors.empty());
}

// One way a connect can be refused: what to prepare (select, link, core), then the exact error
// text and the event expected from it.
struct RefusedConnect {
    const char* name;
    bool select;
    bool link;
    Core core;
    const char* error;
    const char* event;
};

class ControllerRefusals : public ControllerPart, public ::testing::WithParamInterface<RefusedConnect> {};

TEST_P(ControllerRefusals, RaiseTheirErrorAndStayDisconnected) {
    const RefusedConnect& c = GetParam();
    stage_core(c.core);
    make_controller();
    if (c.link) user["subscription_link"] = kLink;
    if (c.select) controller->select_server(server_record("de-1", "DE"));
    // Drops the "selected" signal of the cases that choose a server; the timeline below must hold
    // the error alone.
    clear_timeline();

    controller->start_vpn();

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QString::fromUtf8(c.error));
    // The dialog comes before the event that records why.
    ASSERT_EQ(timeline, std::vector<std::string>{"error"});
    expect_before(0, c.event);
    EXPECT_EQ(controller->state(), State::Disconnected);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
}

// Each row lacks exactly one thing (server, link or core) and has the other two, so the error can
// only come from that gap. The lambda turns the name into the test's suffix, which googletest
// limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ControllerRefusals,
    ::testing::Values(
        RefusedConnect{"NoServer", false, true, Core::Devcore, "Пожалуйста, сначала выберите сервер", "vpn_start_no_server"},
        RefusedConnect{"NoLink", true, false, Core::Devcore, "Не удалось сгенерировать конфигурацию VPN",
                       "vpn_config_generation_failed"},
        RefusedConnect{"NoCore", true, true, Core::Missing, "Не удалось запустить VPN: failed_to_start",
                       "vpn_start_failed"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerPart, AReportAboutAnEarlierCoreOrWhileDisconnectedChangesNothing) {
    stage_core(Core::Devcore);
    make_ready_controller();
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    capture.clear();
    timeline.clear();

    kavri::CoreExit earlier;
    earlier.generation = 0;  // no start had that number
    earlier.signal = SIGKILL;
    // The report is handed over directly, so the real core keeps running and the connection must
    // survive.
    controller->handle_core_exited(earlier);
    EXPECT_TRUE(controller->is_connected());

    controller->toggle_connection();
    // Drops the "disconnected" signal of the toggle above. Errors and captured events are not
    // cleared, so the last two checks cover both reports.
    timeline.clear();
    kavri::CoreExit current;
    current.generation = 1;
    controller->handle_core_exited(current);
    EXPECT_TRUE(timeline.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(capture.has("xray_exited_unexpectedly"));
}

TEST_F(ControllerPart, TunModeWithoutRightsIsRefusedBeforeTheWarning) {
    make_controller(false);
    controller->request_tun_mode(true);
    EXPECT_EQ(controller->mode(), "proxy");
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(timeline, (std::vector<std::string>{"refused", "warning"}));
    expect_before(1, "tun_mode_admin_required");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Для использования TUN режима требуются права администратора. "
              "Пожалуйста, запустите приложение от имени администратора.");
    EXPECT_EQ(capture.names(), std::vector<std::string>{"tun_mode_admin_required"});
}

TEST_F(ControllerPart, TunModeWithRightsSwitchesTheNextConnectsMode) {
    make_controller(true);
    EXPECT_TRUE(controller->has_admin_rights());
    controller->request_tun_mode(true);
    EXPECT_EQ(controller->mode(), "tun");
    controller->request_tun_mode(false);
    EXPECT_EQ(controller->mode(), "proxy");
    EXPECT_EQ(capture.names(), (std::vector<std::string>{"tun_mode_enabled", "tun_mode_disabled"}));
    EXPECT_TRUE(timeline.empty()) << "nothing refused, nothing to warn about";
}

TEST_F(ControllerPart, SelectionIsAnnouncedBeforeItIsRecorded) {
    make_controller();
    controller->select_server(Json{{"name", "nl-1"}, {"country", "NL"}, {"ip_address", "127.0.0.3"}});
    ASSERT_EQ(timeline, std::vector<std::string>{"selected"});
    expect_before(0, "server_selected_ui");
    EXPECT_EQ((*controller->selected_server())["name"], "nl-1");
    EXPECT_EQ(controller->selected_server_ip(), "127.0.0.3");

    // A record without an address is still accepted: the address reads as empty and the event says
    // has_ip is false.
    controller->select_server(Json{{"name", "bare"}});
    EXPECT_EQ(controller->selected_server_ip(), "");
    EXPECT_EQ(capture.named("server_selected_ui").back()["properties"]["has_ip"], false);
}

TEST_F(ControllerPart, CounterTicksAnnounceTheRunningTotal) {
    make_controller();
    QSignalSpy ticks(controller.get(), &ConnectionController::connection_time_changed);
    // The clock stays at 0 and nothing is connected, yet the total reaches 3: each tick adds one
    // second by itself.
    for (int i = 0; i < 3; ++i) controller->update_connection_time();
    ASSERT_EQ(ticks.size(), 3);
    EXPECT_EQ(ticks.at(2).at(0).toInt(), 3);
    EXPECT_EQ(controller->connection_time(), 3);
}

// Out of sight the counter rests; the seconds it rested through count
// wherever the total is read, and it goes on at the next whole second.
TEST_F(ControllerPart, ARestingCounterCatchesUpFromTheClock) {
    stage_core(Core::Devcore);
    make_ready_controller();
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    QSignalSpy ticks(controller.get(), &ConnectionController::connection_time_changed);
    now_ms = 1000;
    controller->update_connection_time();

    controller->set_counter_shown(false);
    EXPECT_FALSE(timer()->isActive());
    // The tick at 1000 made the total 1. By 4700 another 3.7 seconds have passed, of which 3 whole
    // ones count, giving 4 even though the counter is still hidden.
    now_ms = 4700;
    EXPECT_EQ(controller->connection_time(), 4);

    controller->set_counter_shown(true);
    // Showing the counter announces the caught-up total at once, without waiting for a tick.
    EXPECT_EQ(ticks.last().at(0).toInt(), 4);
    EXPECT_TRUE(timer()->isActive());
    // The fifth second ends at 5000 and it is now 4700, so the first timeout is due in 300 ms. The
    // tick after it returns the interval to 1000.
    EXPECT_EQ(timer()->interval(), 300);
    now_ms = 5000;
    controller->update_connection_time();
    EXPECT_EQ(controller->connection_time(), 5);
    EXPECT_EQ(timer()->interval(), 1000);

    // A disconnect while out of sight records the whole time.
    controller->set_counter_shown(false);
    // Hidden at 5000 with a total of 5; the 2.2 seconds until 7200 add 2, so the event must say 7.
    now_ms = 7200;
    capture.clear();
    controller->toggle_connection();
    ASSERT_FALSE(controller->is_connected());
    ASSERT_EQ(capture.named("vpn_stopped").size(), 1u);
    EXPECT_EQ(capture.named("vpn_stopped")[0]["properties"]["connection_time"], 7);
    now_ms = 60000;
    EXPECT_EQ(controller->connection_time(), 7) << "disconnected time doesn't count";
    controller->set_counter_shown(true);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(controller->connection_time(), 7);

    // A connect made out of sight starts the timer once the counter is shown.
    controller->set_counter_shown(false);
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    EXPECT_FALSE(timer()->isActive());
    controller->set_counter_shown(true);
    EXPECT_TRUE(timer()->isActive());
    // A new connect doesn't reset the total, and the clock has not moved since it was made.
    EXPECT_EQ(controller->connection_time(), 7);
}

// The engine's report of a core that ended on its own, on the controller's
// thread; `until` spins the event loop, as the window's would run.
bool until(const std::function<bool()>& done) {
    // Each round sleeps 5 ms and handles events for up to about 10 ms, so the wait gives up after
    // roughly 10 to 30 seconds.
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Asked once more, so a condition met in the last round still counts. The callback must
    // therefore be harmless to repeat.
    return done();
}

// Returns the first child whose name holds "xray", or 0 if there is none. Unlike running_cores it
// doesn't skip zombies.
long running_core_pid() {
    for (const auto& entry : kavri::test::ChildrenProcessTable().list())
        for (const auto& name : entry.names)
            if (name.find("xray") != std::string::npos) return entry.pid;
    return 0;
}

TEST_F(ControllerPart, ACoreKilledWhileConnectedIsADisconnectWithItsDialogAndEvent) {
    stage_core(Core::Devcore);
    make_ready_controller();
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    controller->update_connection_time();
    controller->update_connection_time();
    capture.clear();
    timeline.clear();
    const long pid = running_core_pid();
    // This must stop the test before the kill below: a pid of 0 would send SIGKILL to the whole
    // process group, the test included.
    ASSERT_GT(pid, 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

    ASSERT_TRUE(until([&] { return !controller->is_connected(); })) << "the exit never reached the controller";
    // The state changes before the error is raised, so seeing the disconnect alone doesn't mean
    // the error has arrived.
    ASSERT_TRUE(until([&] { return !errors.empty(); }));
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(errors, (std::vector<QString>{QStringLiteral("VPN-соединение прервано: ядро VPN завершило работу")}));
    const auto exits = capture.named("xray_exited_unexpectedly");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["properties"]["signal"], SIGKILL);
    // A core ended by a signal is reported with the signal only; one that exits by itself has only
    // the exit code.
    EXPECT_FALSE(exits[0]["properties"].contains("exit_code"));
    EXPECT_EQ(exits[0]["properties"]["connection_time"], 2);
    // Exactly a disconnect: its event, then the dialog.
    EXPECT_EQ(capture.named("vpn_stopped").size(), 1u);
    ASSERT_EQ(timeline.size(), 2u);
    // The entries hold no '@', so find gives npos and substr keeps the whole text.
    EXPECT_EQ(timeline[0].substr(0, timeline[0].find('@')), "disconnected");
    EXPECT_EQ(timeline[1].substr(0, timeline[1].find('@')), "error");

    // A reconnect afterwards works.
    controller->toggle_connection();
    EXPECT_TRUE(controller->is_connected());
    EXPECT_EQ(proxy_mode(), "'manual'");
    // Still the one error from the kill: the reconnect added none.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ControllerPart, ACoreThatExitsOnItsOwnIsReportedWithItsExitCode) {
    stage_core(Core::Devcore);
    make_ready_controller();
    ::setenv("DEVCORE_EXIT_AFTER_MS", "300", 1);
    ::setenv("DEVCORE_EXIT_CODE", "4", 1);
    // The core inherits the environment when it is started inside this call. The variables are
    // removed right after it so that no later core gets them.
    controller->toggle_connection();
    ::unsetenv("DEVCORE_EXIT_AFTER_MS");
    ::unsetenv("DEVCORE_EXIT_CODE");
    ASSERT_TRUE(controller->is_connected());
    ASSERT_TRUE(until([&] { return !capture.named("xray_exited_unexpectedly").empty(); }));
    const auto e = capture.named("xray_exited_unexpectedly")[0]["properties"];
    EXPECT_EQ(e["exit_code"], 4);
    EXPECT_FALSE(e.contains("signal"));
    EXPECT_FALSE(controller->is_connected());
}

// Ends the program brings about itself are not news.
struct AskedEnd {
    const char* name;
    // Takes both objects because the Stop case goes through the controller and then the engine.
    std::function<void(ConnectionController&, kavri::XrayBackend&)> end;
};

// googletest finds this through the namespace of AskedEnd, so it must stay beside the struct.
// Without it, failures would print the parameter as raw bytes.
void PrintTo(const AskedEnd& c, std::ostream* os) { *os << c.name; }

class ControllerAskedEnds : public ControllerPart, public ::testing::WithParamInterface<AskedEnd> {};

TEST_P(ControllerAskedEnds, BringNoDialogAndNoEvent) {
    stage_core(Core::Devcore);
    make_ready_controller();
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    // Read before the end is asked for, because a server switch may leave a different core running
    // afterwards.
    const long pid = running_core_pid();
    capture.clear();

    GetParam().end(*controller, *backend);

    // The old core is reaped before any report could be sent; give a report
    // the loop's turn all the same.
    ASSERT_TRUE(until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(capture.has("xray_exited_unexpectedly"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ControllerAskedEnds,
    ::testing::Values(AskedEnd{"Disconnect", [](ConnectionController& c, kavri::XrayBackend&) { c.toggle_connection(); }},
                      AskedEnd{"ServerSwitch",
                               [](ConnectionController& c, kavri::XrayBackend&) {
                                   c.select_server(server_record("nl-amsterdam-1", "NL"));
                               }},
                      AskedEnd{"Stop",
                               [](ConnectionController& c, kavri::XrayBackend& b) {
                                   c.stop_vpn();
                                   b.stop_xray();
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The suite's cores listen on fixed loopback ports; this suite runs in a
// network namespace of its own, where the loopback is the only interface.
TEST(ConnectionSuiteNetwork, OnlyTheOwnLoopbackIsThere) {
    // This is a plain TEST, so the fixture's SetUp doesn't run for it; the file lists the
    // interfaces of whatever network namespace the process is in by now.
    QFile devices(QStringLiteral("/proc/self/net/dev"));
    ASSERT_TRUE(devices.open(QIODevice::ReadOnly));
    QStringList interfaces;
    for (const QByteArray& line : devices.readAll().split('\n')) {
        // The two header lines and the empty last piece have no colon and are skipped. A line such
        // as "    lo: 0 0" gives "lo" once cut at the colon and trimmed.
        const int colon = line.indexOf(':');
        if (colon > 0) interfaces << QString::fromLatin1(line.left(colon).trimmed());
    }
    EXPECT_EQ(interfaces, QStringList{QStringLiteral("lo")});
}

}  // namespace
