// The guard (platform/proxy_guard.h) on either system, against the real
// thing: a process playing the client (guard_client.cpp), killed hard; the
// real guard program; the per-user proxy settings the guard sees, read back
// beside it. The guard ends the core and switches the proxy off only while
// it still names the client's value; a released guard undoes nothing.
#include "contract_fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

using namespace kavri::contract;

namespace {

class GuardContract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(guard_program())) << guard_program();
        store = ProxyStore::shared_with_children();
        ASSERT_NO_FATAL_FAILURE(store->set(false, "127.0.0.1", 1));
    }
    void start_client(int port, bool core_outlives) {
        client = GuardedClient::start("127.0.0.1:" + std::to_string(port), core_outlives);
        ASSERT_GT(client->guard_pid(), 0);
        ASSERT_GT(client->core_pid(), 0);
    }

    std::unique_ptr<ProxyStore> store;
    std::unique_ptr<GuardedClient> client;
};

}  // namespace

TEST_F(GuardContract, ClientKilledHardTheGuardEndsTheCoreAndSwitchesItsProxyOff) {
    // On Linux the core here drops its death signal: only the guard can end it.
    ASSERT_NO_FATAL_FAILURE(start_client(18431, /*core_outlives=*/true));
    ASSERT_TRUE(store->enabled());
    ASSERT_EQ(store->server(), "127.0.0.1:18431");

    ASSERT_NO_FATAL_FAILURE(client->kill_client());
    const ProcessEnd guard = client->await_end(client->guard_pid());
    ASSERT_TRUE(guard.ended) << "the guard did not end";
    EXPECT_EQ(guard.exit_code, 0);
    const ProcessEnd core = client->await_end(client->core_pid());
    ASSERT_TRUE(core.ended) << "the core was left running";
#ifndef _WIN32
    EXPECT_EQ(core.signal, SIGKILL);
#endif
    EXPECT_FALSE(store->enabled());
    EXPECT_EQ(store->server(), "127.0.0.1:18431");
}

// What the proxy names by the time the client dies, and what the guard makes of it.
struct ChangedProxy {
    const char* name;
    const char* host;
    int port;
    bool enabled_after;
};

void PrintTo(const ChangedProxy& c, std::ostream* os) { *os << c.name; }

class ProxyChangedMeanwhile : public GuardContract, public ::testing::WithParamInterface<ChangedProxy> {};

TEST_P(ProxyChangedMeanwhile, TheGuardTouchesOnlyItsOwnValue) {
    const ChangedProxy c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_client(18433, /*core_outlives=*/true));
    ASSERT_NO_FATAL_FAILURE(store->set(true, c.host, c.port));

    ASSERT_NO_FATAL_FAILURE(client->kill_client());
    ASSERT_TRUE(client->await_end(client->guard_pid()).ended);
    ASSERT_TRUE(client->await_end(client->core_pid()).ended) << "the core is ended whatever the proxy says";
    EXPECT_EQ(store->enabled(), c.enabled_after);
    EXPECT_EQ(store->server(), std::string(c.host) + ":" + std::to_string(c.port));
}

INSTANTIATE_TEST_SUITE_P(Values, ProxyChangedMeanwhile,
                         ::testing::Values(ChangedProxy{"OwnValue", "127.0.0.1", 18433, false},
                                           ChangedProxy{"AnotherPort", "127.0.0.1", 3128, true},
                                           ChangedProxy{"AnotherHost", "127.0.0.2", 18433, true}),
                         [](const ::testing::TestParamInfo<ChangedProxy>& row) { return std::string(row.param.name); });

TEST_F(GuardContract, AReleasedGuardEndsAtOnceAndUndoesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_client(18435, /*core_outlives=*/true));
    ASSERT_NO_FATAL_FAILURE(client->tell("release", "released"));
    const ProcessEnd guard = client->await_end(client->guard_pid());
    EXPECT_TRUE(guard.ended) << "a released guard is still there";

    ASSERT_NO_FATAL_FAILURE(client->tell("exit"));
    ASSERT_TRUE(client->client_ends());
    EXPECT_TRUE(store->enabled()) << "a released guard switched the proxy off";
    EXPECT_EQ(store->server(), "127.0.0.1:18435");
}
