// The real client binary through its window when the connection's parts
// fail or lie (see connected_client.h for how it runs and connects): a core
// that never listens, a core that lets go of its port, the guard killed,
// TUN mode; and the user's own proxy setting, which every way of ending a
// connection gives back.
#include "connected_client.h"
#include "support/gsettings_readback.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

using kavri::testing::child_named;
using kavri::testing::comm_of;
using kavri::testing::ConnectedClient;
using kavri::testing::keyfile_mode;
using kavri::testing::kConnectedBoundMs;
using kavri::testing::NamespacedClient;
using kavri::testing::proxy_mode;
using kavri::testing::wait_long_until;
using kavri::test::gsettings_get;
using kavri::test::gsettings_set;

namespace {

// The engine's readiness bound (EngineFacilities::core_ready_bound).
constexpr qint64 kReadyBoundMs = 5000;

const std::string kProxy = "org.gnome.system.proxy";

// A core that starts, says "started" and never listens: the start fails at
// the bound, the proxy is never on, the window is left disconnected with the
// start's error dialog.
TEST_F(ConnectedClient, ACoreThatNeverListensIsAFailedStartAndTheProxyIsNeverOn) {
    QProcessEnvironment env = environment();
    env.insert("DEVCORE_NEVER_LISTEN", "1");
    NamespacedClient ns(env);
    ASSERT_TRUE(ns.start());
    ASSERT_TRUE(ns.wait_for_line("Selected server: ", kConnectedBoundMs)) << ns.output().toStdString();
    QElapsedTimer since_click;
    since_click.start();
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    // Watched all through the wait: never on, not even for a moment.
    std::atomic<bool> watching{true}, proxy_was_on{false};
    std::thread watch([&] {
        while (watching) {
            if (keyfile_mode() == "manual") proxy_was_on = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const bool dialog = wait_long_until([&] { return dialogs_saying("Не удалось запустить VPN: failed_to_start") > 0; });
    const qint64 to_dialog = since_click.elapsed();
    watching = false;
    watch.join();
    ASSERT_TRUE(dialog) << ns.output().toStdString();
    std::printf("press to the failed start's dialog: %lld ms (bound %lld ms)\n", static_cast<long long>(to_dialog),
                static_cast<long long>(kReadyBoundMs));
    EXPECT_FALSE(proxy_was_on);
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_GE(to_dialog, kReadyBoundMs) << "the start gave up before its bound";
    EXPECT_TRUE(ns.wait_for_line("Xray did not accept on its HTTP port", kConnectedBoundMs)) << ns.output().toStdString();
    EXPECT_FALSE(ns.output().contains("System proxy set to")) << ns.output().toStdString();
    EXPECT_EQ(child_named(ns.client_pid(), "xray"), 0) << "the silent core was left running";

    // Recorded once the dialog is answered.
    ASSERT_TRUE(x.key("Return"));
    EXPECT_TRUE(wait_long_until([&] { return events_named("vpn_start_failed") == 1; }));
    EXPECT_EQ(events_named("vpn_started"), 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(ns.client_pid()), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

// A core that lives on but closes its listener: the connection goes down as
// at the core's death, with its dialog.
TEST_F(ConnectedClient, APortThatStopsAnsweringTakesTheConnectionDownWithTheDialog) {
    QProcessEnvironment env = environment();
    env.insert("DEVCORE_STOP_LISTENING_AFTER_MS", "1500");
    NamespacedClient ns(env);
    ASSERT_NO_FATAL_FAILURE(connect(ns));

    ASSERT_TRUE(wait_long_until([&] {
        return dialogs_saying("VPN-соединение прервано: ядро VPN перестало принимать подключения") > 0;
    })) << ns.output().toStdString();
    EXPECT_TRUE(ns.wait_for_line("The core no longer accepts on the port the system proxy names", kConnectedBoundMs))
        << ns.output().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_TRUE(wait_long_until([&] { return events_named("xray_exited_unexpectedly") == 1; }));
    for (const auto& e : receiver.events())
        if (e.value("event", "") == "xray_exited_unexpectedly") EXPECT_EQ(e["properties"]["reason"], "port_closed");
    EXPECT_TRUE(wait_long_until([&] { return comm_of(core).isEmpty(); })) << "the portless core was left running";
    EXPECT_TRUE(wait_long_until([&] { return comm_of(guard).isEmpty(); })) << "the guard stayed";

    ASSERT_TRUE(x.key("Return"));
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

// The guard killed while connected is replaced at once; the replacement
// does the guard's work when the client is killed next.
TEST_F(ConnectedClient, AKilledGuardIsReplacedAndTheReplacementSwitchesTheProxyOff) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
    ASSERT_TRUE(ns.wait_for_line("Proxy guard restarted: process ", kConnectedBoundMs)) << ns.output().toStdString();
    long replacement = 0;
    ASSERT_TRUE(wait_long_until([&] {
        replacement = child_named(client, "kavrivpn-guard");
        return replacement != 0 && replacement != guard;
    }));
    EXPECT_TRUE(wait_long_until([&] { return events_named("proxy_guard_restarted") == 1; }));

    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
    QElapsedTimer since_kill;
    since_kill.start();
    ASSERT_TRUE(wait_long_until([&] { return keyfile_mode().empty(); })) << "the proxy stayed on";
    std::printf("client killed to the proxy off, by the replaced guard: %lld ms\n",
                static_cast<long long>(since_kill.elapsed()));
    ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs)) << "a guard or a core outlived the client";
    EXPECT_EQ(proxy_mode(), "'none'");
}

// TUN mode through its box: the core runs, and the system proxy names its
// port, so the user's traffic really goes through it.
TEST_F(ConnectedClient, ATunModeConnectCarriesTheTrafficThroughTheCore) {
    NamespacedClient ns(environment());
    ASSERT_TRUE(ns.start());
    ASSERT_TRUE(ns.wait_for_line("Selected server: ", kConnectedBoundMs)) << ns.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(click_tun_box());
    ASSERT_TRUE(ns.wait_for_line("1 tun", kConnectedBoundMs))
        << "the TUN box was refused (this test runs the client as root): " << ns.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("TUN mode: the system proxy carries the traffic to the core", kConnectedBoundMs))
        << ns.output().toStdString();
    const auto match = QRegularExpression("System proxy set to 127\\.0\\.0\\.1:(\\d+)").match(ns.output());
    ASSERT_TRUE(match.hasMatch());
    const int port = match.captured(1).toInt();
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(gsettings_get(kProxy + ".http", "port"), std::to_string(port));
    EXPECT_EQ(gsettings_get(kProxy + ".https", "port"), std::to_string(port));
    client = ns.client_pid();
    ASSERT_NE(child_named(client, "xray"), 0);

    // A page fetched through the port the proxy names comes through the core.
    httplib::Client through(service.base_url());
    through.set_proxy("127.0.0.1", port);
    const auto reply = through.Get("/api/download/win");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("KAVRI VPN"), std::string::npos) << reply->body;
    EXPECT_TRUE(wait_long_until([&] { return events_named("tun_mode_system_proxy") == 1; }));

    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kConnectedBoundMs)) << ns.output().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

// ------------------------------------------------ the user's own setting

enum class End { Disconnect, Quit, Sigkill, StaleRestore };

class UsersOwnProxy : public ConnectedClient, public ::testing::WithParamInterface<End> {
protected:
    // A work proxy, set before the client starts.
    void set_work_proxy() {
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "host", "proxy.corp.example"));
        ASSERT_TRUE(gsettings_set(kProxy + ".http", "port", "3128"));
        ASSERT_TRUE(gsettings_set(kProxy + ".https", "host", "proxy.corp.example"));
        ASSERT_TRUE(gsettings_set(kProxy + ".https", "port", "3129"));
        ASSERT_TRUE(gsettings_set(kProxy, "ignore-hosts", "['localhost', '*.corp.example']"));
        ASSERT_TRUE(gsettings_set(kProxy, "mode", "manual"));
    }
    void expect_work_proxy() {
        EXPECT_EQ(proxy_mode(), "'manual'");
        EXPECT_EQ(gsettings_get(kProxy + ".http", "host"), "'proxy.corp.example'");
        EXPECT_EQ(gsettings_get(kProxy + ".http", "port"), "3128");
        EXPECT_EQ(gsettings_get(kProxy + ".https", "host"), "'proxy.corp.example'");
        EXPECT_EQ(gsettings_get(kProxy + ".https", "port"), "3129");
        EXPECT_EQ(gsettings_get(kProxy, "ignore-hosts"), "['localhost', '*.corp.example']");
    }
};

TEST_P(UsersOwnProxy, IsBackAfterTheConnectionEnds) {
    ASSERT_NO_FATAL_FAILURE(set_work_proxy());
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_EQ(gsettings_get(kProxy + ".http", "host"), "'127.0.0.1'");

    switch (GetParam()) {
        case End::Disconnect:
            ASSERT_NO_FATAL_FAILURE(click_power_button());
            ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kConnectedBoundMs)) << ns.output().toStdString();
            ASSERT_NO_FATAL_FAILURE(expect_work_proxy());
            ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
            ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
            break;
        case End::Quit:
            ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
            ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
            break;
        case End::Sigkill:
            // The guard puts it back.
            ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
            ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
            break;
        case End::StaleRestore: {
            // Nobody left to put it back: the next start does, from the record.
            ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGSTOP), 0);
            ASSERT_TRUE(wait_long_until([&] { return kavri::testing::state_of(guard) == 'T'; }));
            ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
            ASSERT_TRUE(wait_long_until([&] { return kavri::testing::state_of(client) == 0; }));
            ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
            ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
            ASSERT_EQ(gsettings_get(kProxy + ".http", "host"), "'127.0.0.1'") << "someone put it back already";
            NamespacedClient next(environment());
            ASSERT_TRUE(next.start());
            ASSERT_TRUE(next.wait_for_line("Restored the system proxy left on by an earlier run", kConnectedBoundMs))
                << next.output().toStdString();
            ASSERT_NO_FATAL_FAILURE(expect_work_proxy());
            ASSERT_EQ(::kill(static_cast<pid_t>(next.client_pid()), SIGTERM), 0);
            ASSERT_TRUE(next.wait_until_empty(kConnectedBoundMs));
            break;
        }
    }
    expect_work_proxy();
}

INSTANTIATE_TEST_SUITE_P(Ends, UsersOwnProxy,
                         ::testing::Values(End::Disconnect, End::Quit, End::Sigkill, End::StaleRestore),
                         [](const auto& info) {
                             switch (info.param) {
                                 case End::Disconnect: return "Disconnect";
                                 case End::Quit: return "Quit";
                                 case End::Sigkill: return "Sigkill";
                                 case End::StaleRestore: return "StaleRestore";
                             }
                             return "";
                         });

}  // namespace
