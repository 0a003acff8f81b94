// The real client binary ended while connected by a signal a terminal or a
// session sends, or by the loss of its X server (see connected_client.h for
// how it runs and connects): its own exit path switches the proxy off and
// ends its core, and nothing of it is left running.
#include "connected_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using kavri::testing::ConnectedClient;
using kavri::testing::kConnectedBoundMs;
using kavri::testing::NamespacedClient;
using kavri::testing::proxy_mode;

namespace {

// The client ended the connection itself: its own lines for the switch-off
// and the core's stop, and the record of the proxy it set is gone (after a
// death only the guard would have switched the proxy off, which writes no
// such line and leaves the record to the next start).
void expect_own_disconnect(NamespacedClient& ns, const std::filesystem::path& record) {
    const QString output = ns.output();
    EXPECT_TRUE(output.contains("System proxy disabled")) << output.toStdString();
    EXPECT_TRUE(output.contains("Xray stopped")) << output.toStdString();
    EXPECT_FALSE(std::filesystem::exists(record));
}

class ConnectedSignal : public ConnectedClient, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectedSignal, EndsWithStatusZeroTheProxyOffAndNoCoreLeft) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));

    ASSERT_EQ(::kill(static_cast<pid_t>(client), GetParam()), 0);

    // The namespace empties only when the core and the guard have ended too.
    ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs)) << "a core or a guard outlived the client";
    EXPECT_EQ(ns.status(), 0) << ns.errors().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    expect_own_disconnect(ns, record);
    expect_no_fault_report(ns);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConnectedSignal, ::testing::Values(SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

class LosingTheDisplay : public ConnectedClient {};

TEST_F(LosingTheDisplay, WhileConnectedIsNoCrashAndLeavesTheProxyOff) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));

    x.kill();

    ASSERT_TRUE(ns.wait_until_empty(kConnectedBoundMs)) << "a core or a guard outlived the client";
    // Qt ends the program itself when its display is gone: with status 1.
    EXPECT_EQ(ns.status(), 1) << ns.errors().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    expect_own_disconnect(ns, record);
    expect_no_fault_report(ns);
}

}  // namespace

class Disconnecting : public ConnectedClient {};

TEST_F(Disconnecting, ReapsTheEndedCoreSoTheNextSweepFindsNothing) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    const long first_core = core;

    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kConnectedBoundMs)) << ns.output().toStdString();

    // Gone from the process table, not a zombie left under the client (the
    // sweep ends it; the engine's watch of that core reaps it).
    EXPECT_TRUE(kavri::testing::wait_long_until([&] { return kavri::testing::state_of(first_core) == 0; }))
        << "the ended core stays in state " << kavri::testing::state_of(first_core);

    const int swept_before = ns.output().count("No existing Xray processes found");
    const int killed_before = ns.output().count("Killing existing Xray process");
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_lines("System proxy set to", 2, kConnectedBoundMs)) << ns.output().toStdString();
    EXPECT_EQ(ns.output().count("No existing Xray processes found"), swept_before + 1) << ns.output().toStdString();
    EXPECT_EQ(ns.output().count("Killing existing Xray process"), killed_before) << ns.output().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}
