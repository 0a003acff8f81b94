// The connection controller on its own: a real engine (the staged devcore,
// GSettings in a keyfile, this test's children as the process table), no
// window. Its signals are what the tabs and the window follow.
#include "connection_fixture.h"

#include "backend/xray_backend.h"
#include "kavrivpn/connection/connection_controller.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>

using namespace kavri::testing;
using kavri::Json;
using kavri::connection::ConnectionController;
using State = kavri::connection::ConnectionController::State;

namespace {

class ControllerPart : public ConnectionFixture {
protected:
    void make_controller(bool admin = false, bool proxy_unwritable = false) {
        kavri::EngineFacilities facilities = kavri::EngineFacilities::system_defaults();
        facilities.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
        facilities.privileges = std::make_shared<FixedPrivileges>(admin);
        if (proxy_unwritable) {
            facilities.internet_settings = kavri::platform::gnome_proxy_settings("org.kavri.test.not.installed");
        }
        backend = std::make_unique<kavri::XrayBackend>(facilities);
        controller = std::make_unique<ConnectionController>(*backend, admin, [this]() -> const Json& { return user; });
        // Every signal, in order, with the number of events recorded by then.
        auto note = [this](const std::string& what) {
            timeline.push_back(what);
            recorded_before.push_back(static_cast<int>(capture.names().size()));
        };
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
        ASSERT_LT(at, recorded_before.size());
        const int index = capture.index_of(event);
        ASSERT_GE(index, 0) << event;
        EXPECT_LE(recorded_before[at], index) << timeline[at] << " after " << event;
    }
    void clear_timeline() {
        capture.clear();
        timeline.clear();
        recorded_before.clear();
    }

    void make_ready_controller(bool admin = false, bool proxy_unwritable = false) {
        make_controller(admin, proxy_unwritable);
        user["subscription_link"] = kLink;
        controller->select_server(server_record("de-frankfurt-1", "DE"));
        clear_timeline();
    }

    QTimer* timer() const { return controller->findChild<QTimer*>("connection_timer"); }

    void TearDown() override {
        if (backend) {
            backend->kill_existing_xray_processes();
            backend->stop_xray();
            backend->disable_system_proxy();
        }
        controller.reset();
        backend.reset();
        ConnectionFixture::TearDown();
    }

    Json user = Json::object();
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
    EXPECT_EQ(controller->property("state").value<State>(), State::Connected);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 1000);
    EXPECT_EQ(proxy_mode(), "'manual'");
    // The tab restyles after the engine ran the core and before
    // "vpn_started" is recorded.
    ASSERT_EQ(timeline, std::vector<std::string>{"connected"});
    expect_before(0, "vpn_started");
    EXPECT_GT(recorded_before[0], capture.index_of("xray_run_started"));

    clear_timeline();
    controller->toggle_connection();

    EXPECT_EQ(controller->state(), State::Disconnected);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
    ASSERT_EQ(timeline, std::vector<std::string>{"disconnected"});
    expect_before(0, "vpn_stopped");
    EXPECT_TRUE(errors.empty());
}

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

INSTANTIATE_TEST_SUITE_P(
    Refusals, ControllerRefusals,
    ::testing::Values(
        RefusedConnect{"NoServer", false, true, Core::Devcore, "Пожалуйста, сначала выберите сервер", "vpn_start_no_server"},
        RefusedConnect{"NoLink", true, false, Core::Devcore, "Не удалось сгенерировать конфигурацию VPN",
                       "vpn_config_generation_failed"},
        RefusedConnect{"NoCore", true, true, Core::Missing, "Не удалось запустить VPN: failed_to_start",
                       "vpn_start_failed"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerPart, CoreExitTakesARunningConnectionDownOnce) {
    stage_core(Core::Devcore);
    make_ready_controller();
    controller->toggle_connection();
    ASSERT_TRUE(controller->is_connected());
    clear_timeline();

    controller->handle_core_exited();

    EXPECT_FALSE(controller->is_connected());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(capture.named("vpn_stopped").size(), 1u);
    EXPECT_EQ(timeline.size(), 1u);
    for (int i = 0; i < 50 && running_cores() > 0; ++i) QThread::msleep(20);
    EXPECT_EQ(running_cores(), 0);

    // A report while disconnected changes nothing.
    controller->handle_core_exited();
    EXPECT_EQ(capture.named("vpn_stopped").size(), 1u);
    EXPECT_EQ(timeline.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ControllerPart, TunModeWithoutRightsIsRefusedBeforeTheWarning) {
    make_controller(false);
    controller->request_tun_mode(true);
    EXPECT_EQ(controller->mode(), "proxy");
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

    controller->select_server(Json{{"name", "bare"}});
    EXPECT_EQ(controller->selected_server_ip(), "");
    EXPECT_EQ(capture.named("server_selected_ui").back()["properties"]["has_ip"], false);
}

TEST_F(ControllerPart, CounterTicksAnnounceTheRunningTotal) {
    make_controller();
    QSignalSpy ticks(controller.get(), &ConnectionController::connection_time_changed);
    for (int i = 0; i < 3; ++i) controller->update_connection_time();
    ASSERT_EQ(ticks.size(), 3);
    EXPECT_EQ(ticks.at(2).at(0).toInt(), 3);
    EXPECT_EQ(controller->connection_time(), 3);
}

}  // namespace

namespace {

// The suite's cores listen on fixed loopback ports; this suite runs in a
// network namespace of its own, where the loopback is the only interface.
TEST(ConnectionSuiteNetwork, OnlyTheOwnLoopbackIsThere) {
    QFile devices(QStringLiteral("/proc/self/net/dev"));
    ASSERT_TRUE(devices.open(QIODevice::ReadOnly));
    QStringList interfaces;
    for (const QByteArray& line : devices.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0) interfaces << QString::fromLatin1(line.left(colon).trimmed());
    }
    EXPECT_EQ(interfaces, QStringList{QStringLiteral("lo")});
}

}  // namespace
