// The real client binary killed hard while connected or while connecting
// (see connected_client.h for how it runs and connects).
#include "connected_client.h"
#include "support/gsettings_readback.h"

#include <gtest/gtest.h>

#include <csignal>

using kavri::testing::child_named;
using kavri::testing::comm_of;
using kavri::testing::ConnectedClient;
using kavri::testing::NamespacedClient;
using kavri::testing::proxy_mode;
using kavri::testing::state_of;

namespace {

constexpr int kBoundMs = kavri::testing::kConnectedBoundMs;

bool wait_until(const std::function<bool()>& done, int timeout_ms = kBoundMs, int poll_ms = 10) {
    return kavri::testing::wait_until(done, timeout_ms, poll_ms);
}

TEST_F(ConnectedClient, SigkillWhileConnectedLeavesTheProxyOffAndNothingRunning) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_TRUE(std::filesystem::exists(record));

    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
    // The namespace empties only when the guard and the core have ended too.
    ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "a guard or a core outlived the client";
    EXPECT_EQ(ns.status(), 128 + SIGKILL);
    EXPECT_EQ(proxy_mode(), "'none'");
}

TEST_F(ConnectedClient, SigkillDuringTheConnectLeavesTheProxyOffAndNothingRunning) {
    // The core takes its time to listen, and the client waits for that with
    // the proxy still off: the kill lands between the core's start and the
    // proxy switch. On a machine too loaded to kill within that wait, the
    // switch comes first; that run proves nothing here and we go again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcessEnvironment env = environment();
        env.insert("DEVCORE_BIND_DELAY_MS", "2500");
        NamespacedClient ns(env);
        ASSERT_TRUE(ns.start());
        ASSERT_TRUE(ns.wait_for_line("Selected server: ", kBoundMs)) << ns.output().toStdString();
        client = ns.client_pid();
        ASSERT_NO_FATAL_FAILURE(click_power_button());
        ASSERT_TRUE(wait_until([&] { return child_named(client, "xray") != 0; }, kBoundMs, 1))
            << "no core was started";
        core = child_named(client, "xray");

        ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);

        // The namespace empties only when the core (and a guard, had one
        // been started) have ended too.
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "a core outlived the client";
        if (ns.output().contains("System proxy set to")) continue;
        EXPECT_EQ(ns.status(), 128 + SIGKILL);
        EXPECT_EQ(proxy_mode(), "'none'");
        EXPECT_TRUE(comm_of(core).isEmpty());
        return;
    }
    FAIL() << "the proxy was on before every kill: the connect's window was never hit";
}

// As at a power cut: the guard can't act (stopped, so the client doesn't
// replace it either) when the client is killed, and is killed after it.
TEST_F(ConnectedClient, GuardAndClientGoneTogetherTheNextStartRestoresTheProxyFromTheRecord) {
    {
        NamespacedClient ns(environment());
        ASSERT_NO_FATAL_FAILURE(connect(ns));
        ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGSTOP), 0);
        ASSERT_TRUE(wait_until([&] { return state_of(guard) == 'T'; }));
        ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return state_of(client) == 0; }));
        ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
        // The core dies with the client on its own (its death signal).
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "the core outlived the client";
        ASSERT_EQ(proxy_mode(), "'manual'") << "nobody was left to switch it off";
        ASSERT_TRUE(std::filesystem::exists(record));
    }
    NamespacedClient next(environment());
    ASSERT_TRUE(next.start());
    EXPECT_TRUE(next.wait_for_line("Restored the system proxy left on by an earlier run", kBoundMs))
        << next.output().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(wait_until([&] { return events_named("stale_proxy_restored") == 1; }, 10000));
    ASSERT_EQ(::kill(static_cast<pid_t>(next.client_pid()), SIGTERM), 0);
    EXPECT_TRUE(next.wait_until_empty(kBoundMs));
}

TEST_F(ConnectedClient, DisconnectAndOrderlyQuitLeaveNoGuard) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kBoundMs)) << ns.output().toStdString();
    EXPECT_TRUE(wait_until([&] { return comm_of(guard).isEmpty(); })) << "a disconnect left the guard running";
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));

    // Connected again, then an orderly end.
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(wait_until([&] { return child_named(client, "kavrivpn-guard") != 0; }));
    const long second_guard = child_named(client, "kavrivpn-guard");
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    ASSERT_TRUE(ns.wait_until_empty(kBoundMs));

    EXPECT_EQ(ns.status(), 0);
    EXPECT_TRUE(comm_of(second_guard).isEmpty());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
