// The connection controller against the real engine: the staged devcore as
// the core, GSettings (keyfile) as the system proxy, read back with the
// `gsettings` command.
#include "connection_fixture.h"

#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "support/line_capture.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <mutex>

using namespace kavri::testing;
using kavri::Json;

namespace {

std::string prop(const Json& event, const char* key) {
    const auto& p = event["properties"];
    if (!p.contains(key)) return "<absent>";
    return p[key].is_string() ? p[key].get<std::string>() : p[key].dump();
}

class Connect : public ConnectionFixture {};

TEST_F(Connect, PowerButtonWithoutServerOnlyComplains) {
    stage_core(Core::Devcore);
    make_window();
    QProcess* stray = start_stray_core();
    capture.clear();

    press_power();

    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs()[0].text, "Пожалуйста, сначала выберите сервер");
    EXPECT_TRUE(capture.has("vpn_start_no_server"));
    // No sweep ran: the stray core is still there.
    EXPECT_FALSE(capture.has("xray_processes_killed"));
    EXPECT_FALSE(capture.has("xray_processes_none_found"));
    EXPECT_EQ(stray->state(), QProcess::Running);
    EXPECT_FALSE(connection().is_connected());
}

TEST_F(Connect, WithoutSubscriptionLinkSweepsAndStaysDisconnected) {
    stage_core(Core::Devcore);
    make_window();
    connection().select_server(server_record("de-1", "DE"));
    QProcess* stray = start_stray_core();
    capture.clear();

    press_power();

    EXPECT_TRUE(stray->waitForFinished(60000)) << "the sweep should have ended the stray core";
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].text, "Не удалось сгенерировать конфигурацию VPN");
    EXPECT_TRUE(capture.has("xray_processes_killed"));
    EXPECT_TRUE(capture.has("vpn_config_generation_failed"));
    EXPECT_FALSE(capture.has("vpn_started"));
    EXPECT_FALSE(connection().is_connected());
    EXPECT_FALSE(connection_timer()->isActive());
    EXPECT_EQ(proxy_mode(), "'none'");
}

TEST_F(Connect, ConnectsStartsTheCoreAndPointsTheProxyAtIt) {
    stage_core(Core::Devcore);
    make_ready_window();
    capture.clear();
    LineCapture lines;

    press_power();

    EXPECT_TRUE(dialogs().empty());
    ASSERT_TRUE(connection().is_connected());
    // The port the core itself reports listening on.
    const std::string listening = "HTTP proxy on 127.0.0.1:";
    std::string core_port;
    for (const auto& line : lines.all()) {
        if (const auto at = line.find(listening); at != std::string::npos) core_port = line.substr(at + listening.size());
    }
    ASSERT_FALSE(core_port.empty()) << "the core never reported its HTTP port";
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(proxy_host(), "'127.0.0.1'");
    EXPECT_EQ(proxy_port(), core_port);
    EXPECT_EQ(running_cores(), 1);
    EXPECT_TRUE(connection_timer()->isActive());
    EXPECT_EQ(connection_timer()->interval(), 1000);

    const auto started = capture.named("vpn_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(prop(started[0], "server_name"), "de-frankfurt-1");
    EXPECT_EQ(prop(started[0], "country"), "DE");
    EXPECT_EQ(prop(started[0], "mode"), "proxy");
    EXPECT_EQ(prop(started[0], "has_subscription_link"), "true");
    // The sweep comes before the engine's run.
    EXPECT_LT(capture.index_of("xray_processes_none_found"), capture.index_of("xray_run_started"));

    press_power();

    EXPECT_FALSE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_TRUE(capture.has("vpn_stopped"));
    EXPECT_FALSE(connection_timer()->isActive());
    for (int i = 0; i < 50 && running_cores() > 0; ++i) QThread::msleep(20);
    EXPECT_EQ(running_cores(), 0);
}

// What switching the system proxy needs (GNOME's settings, in the desktop
// module) gets ready on another thread once a server list arrives, so the
// first press doesn't load it; the press then points the proxy at the core
// as ever.
TEST_F(Connect, AServerListGetsTheSystemProxyReadyBeforeTheFirstPress) {
    const auto desktop_module_loaded = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("kavrivpn-desktop.so");
    };
    stage_core(Core::Devcore);
    make_window();
    window->session().set_subscription_link(kLink);
    ASSERT_FALSE(desktop_module_loaded()) << "nothing asked for the proxy yet";

    window->catalogue().handle_servers_response(Json::array({server_record("de-frankfurt-1", "DE")}));
    bool loaded = false;
    for (int i = 0; i < 3000 && !(loaded = desktop_module_loaded()); ++i) QThread::msleep(10);
    ASSERT_TRUE(loaded) << "the list didn't get the proxy's settings ready";

    connection().select_server(server_record("de-frankfurt-1", "DE"));
    press_power();
    ASSERT_TRUE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'manual'");
    press_power();
    EXPECT_EQ(proxy_mode(), "'none'");
}

TEST_F(Connect, CounterAddsUpOverConnectionsAndSurvivesDisconnect) {
    stage_core(Core::Devcore);
    make_ready_window();

    press_power();
    ASSERT_TRUE(connection().is_connected());
    tick(75);
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:15");

    capture.clear();
    press_power();
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:15");
    ASSERT_EQ(capture.named("vpn_stopped").size(), 1u);
    EXPECT_EQ(capture.named("vpn_stopped")[0]["properties"]["connection_time"], 75);

    press_power();
    ASSERT_TRUE(connection().is_connected());
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:15");
    tick();
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:16");
    capture.clear();
    press_power();
    EXPECT_EQ(capture.named("vpn_stopped")[0]["properties"]["connection_time"], 76);
}

TEST(ConnectionTimeText, HoursAreNotCapped) {
    const std::pair<int, const char*> cases[] = {
        {0, "00:00:00"},     {75, "00:01:15"},      {3599, "00:59:59"}, {3600, "01:00:00"},
        {86399, "23:59:59"}, {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(kavri::connection::connection_time_text(seconds), text) << seconds;
    }
}

TEST_F(Connect, SelectingAnotherServerWhileConnectedReconnectsToIt) {
    stage_core(Core::Devcore);
    make_ready_window();
    press_power();
    ASSERT_TRUE(connection().is_connected());
    capture.clear();

    connection().select_server(server_record("nl-amsterdam-2", "NL", "127.0.0.2"));

    EXPECT_TRUE(connection().is_connected());
    EXPECT_EQ(connection().selected_server_ip(), "127.0.0.2");
    EXPECT_EQ(label("current_server_label")->text(), "Нидерланды");
    const int stopped = capture.index_of("vpn_stopped");
    const int started = capture.index_of("vpn_started");
    ASSERT_GE(stopped, 0);
    ASSERT_GT(started, stopped);
    EXPECT_EQ(prop(capture.events()[static_cast<size_t>(started)], "server_name"), "nl-amsterdam-2");
    EXPECT_EQ(proxy_mode(), "'manual'");
    for (int i = 0; i < 50 && running_cores() > 1; ++i) QThread::msleep(20);
    EXPECT_EQ(running_cores(), 1) << "the old core should have been swept";
}

// A country code the tables don't know is shown as the service sent it, but
// without control characters or direction overrides.
TEST_F(Connect, AnUnknownCountryIsShownWithoutControlsOrOverrides) {
    stage_core(Core::Devcore);
    make_ready_window();
    connection().select_server(server_record("x-1", "\xe2\x80\xaeZZ\x1b]0;t\x07", ""));
    const QString shown = label("current_server_label")->text();
    EXPECT_EQ(shown, QStringLiteral("ZZ]0;T"));
}

TEST_F(Connect, SelectingWhileDisconnectedOnlyChangesTheSelection) {
    stage_core(Core::Devcore);
    make_ready_window();
    capture.clear();

    connection().select_server(server_record("fi-1", "FI", ""));

    EXPECT_FALSE(connection().is_connected());
    EXPECT_EQ(label("current_server_label")->text(), "Финляндия");
    EXPECT_EQ((*connection().selected_server())["name"], "fi-1");
    EXPECT_EQ(capture.names(), std::vector<std::string>{"server_selected_ui"});
    EXPECT_EQ(prop(capture.named("server_selected_ui")[0], "has_ip"), "false");
}

TEST_F(Connect, CountryNamesOfTheLabel) {
    make_window();
    struct Case {
        Json record;
        const char* shown;
        const char* country_property;
    };
    const Case cases[] = {
        {Json{{"name", "a"}, {"country", "uk"}, {"ip_address", "127.0.0.1"}}, "Великобритания", "uk"},
        {Json{{"name", "b"}, {"country", "GB"}, {"ip_address", "127.0.0.1"}}, "Великобритания", "GB"},
        {Json{{"name", "c"}, {"country", "us"}, {"ip_address", "127.0.0.1"}}, "США", "us"},
        {Json{{"name", "d"}, {"country", "PL"}, {"ip_address", "127.0.0.1"}}, "PL", "PL"},
        {Json{{"name", "e"}, {"country", "pl"}, {"ip_address", "127.0.0.1"}}, "PL", "pl"},
        {Json{{"name", "f"}, {"ip_address", "127.0.0.1"}}, "", "unknown"},
    };
    for (const auto& c : cases) {
        capture.clear();
        connection().select_server(c.record);
        EXPECT_EQ(label("current_server_label")->text(), QString::fromUtf8(c.shown)) << c.record.dump();
        const auto selected = capture.named("server_selected_ui");
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(prop(selected[0], "country"), c.country_property);
    }
}

TEST_F(Connect, ConfigurationLineNeverCarriesTheUserId) {
    stage_core(Core::Devcore);
    make_ready_window();
    std::mutex m;
    std::vector<std::string> lines;
    auto previous = kavri::set_line_sink([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(line);
    });
    press_power();
    kavri::set_line_sink(previous);

    std::lock_guard<std::mutex> lock(m);
    bool config_line = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(kUserId), std::string::npos) << line;
        if (line.rfind("Generated Xray config: {", 0) == 0) {
            config_line = true;
            EXPECT_NE(line.find("\"id\": \"***\""), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(config_line);
    // Engine lines reach the log through the window's callback.
    bool backend_line = false;
    for (const auto& line : lines) backend_line = backend_line || line.rfind("Backend: [", 0) == 0;
    EXPECT_TRUE(backend_line);
}

// ------------------------------------------------------------ faults

struct FaultCase {
    const char* name;
    Core core;
    bool proxy_unwritable;
    bool connected;           // what the controller must say afterwards
    const char* dialog;       // nullptr: none
    const char* proxy_after;  // gsettings mode after the connect
};

class ConnectFaults : public ConnectionFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConnectFaults, StateStaysConsistent) {
    const FaultCase& f = GetParam();
    stage_core(f.core);
    make_ready_window({false, f.proxy_unwritable});
    capture.clear();

    press_power();

    EXPECT_EQ(connection().is_connected(), f.connected);
    if (f.dialog) {
        ASSERT_EQ(dialogs().size(), 1u);
        EXPECT_EQ(dialogs()[0].text, QString::fromUtf8(f.dialog));
        EXPECT_TRUE(capture.has("vpn_start_failed"));
    } else {
        EXPECT_TRUE(dialogs().empty());
    }
    EXPECT_EQ(proxy_mode(), f.proxy_after);
    EXPECT_EQ(connection_timer()->isActive(), f.connected);
    // The look follows the state, not the button's checked flag.
    EXPECT_EQ(label("vpn_status_text")->text(), f.connected ? "Активен" : "Неактивен");
    if (!f.connected) {
        EXPECT_TRUE(power_button()->isChecked());
        EXPECT_TRUE(power_button()->styleSheet().contains("#00FFAB"));
    }

    // Whatever happened, a disconnect or a cleanup brings everything down.
    window->cleanup();
    EXPECT_FALSE(connection().is_connected());
    EXPECT_EQ(proxy_mode(), "'none'");
    for (int i = 0; i < 50 && running_cores() > 0; ++i) QThread::msleep(20);
    EXPECT_EQ(running_cores(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectFaults,
    ::testing::Values(
        FaultCase{"CoreMissing", Core::Missing, false, false, "Не удалось запустить VPN: failed_to_start", "'none'"},
        // A core that reads its configuration and dies is a failed start:
        // the proxy is never pointed at it.
        FaultCase{"CoreExitsAtOnce", Core::ExitsAtOnce, false, false, "Не удалось запустить VPN: failed_to_start",
                  "'none'"},
        // A proxy switch that fails still counts as a connection.
        FaultCase{"ProxyUnwritable", Core::Devcore, true, true, nullptr, "'none'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
