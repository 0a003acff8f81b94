// The guard's Linux-only side (the cases both systems share are
// tests/contract/proxy_guard_contract.cpp): the core's death signal, the
// guard's hold on exactly that core (its pidfd), the descriptors nobody
// shares, and GNOME's automatic mode.
#include "contract/contract_fixture.h"
#include "support/gsettings_readback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace kavri::contract;
using kavri::test::gsettings_get;
using kavri::test::gsettings_set;

constexpr auto kBound = std::chrono::seconds(30);

std::string descriptor(long pid, int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

std::string listing(const std::set<std::string>& fds) {
    std::string out;
    for (const auto& fd : fds) out += fd + " ";
    return out;
}

std::set<std::string> descriptors_of(long pid) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        out.insert(std::filesystem::read_symlink(entry.path(), link_ec).string());
    }
    return out;
}

void wait_until_gone(long pid) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class ProxyGuard : public ::testing::Test {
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

TEST_F(ProxyGuard, CoreDiesWithTheClientEvenWithoutTheGuard) {
    ASSERT_NO_FATAL_FAILURE(start_client(18432, /*core_outlives=*/false));
    // The guard goes first: only the core's death signal is left. (The
    // client's own child still: it reaps it.)
    ASSERT_EQ(::kill(static_cast<pid_t>(client->guard_pid()), SIGKILL), 0);
    wait_until_gone(client->guard_pid());

    ASSERT_NO_FATAL_FAILURE(client->kill_client());
    const ProcessEnd core = client->await_end(client->core_pid());
    ASSERT_TRUE(core.ended) << "the core outlived the client";
    EXPECT_EQ(core.signal, SIGKILL);
    // Nobody was left to switch the proxy off: the record's case.
    EXPECT_TRUE(store->enabled());
}

// GNOME's "automatic" mode is a proxy the user chose: the guard leaves it.
TEST_F(ProxyGuard, SwitchedToAutomaticMeanwhileIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(start_client(18433, /*core_outlives=*/true));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy", "mode", "auto"));
    ASSERT_NO_FATAL_FAILURE(client->kill_client());
    ASSERT_TRUE(client->await_end(client->guard_pid()).ended);
    ASSERT_TRUE(client->await_end(client->core_pid()).ended) << "the core is ended whatever the proxy says";
    EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'auto'");
    EXPECT_EQ(store->server(), "127.0.0.1:18433");
}

TEST_F(ProxyGuard, CoreAlreadyEndedIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(start_client(18434, /*core_outlives=*/true));
    ASSERT_NO_FATAL_FAILURE(client->tell("end-core", "core-ended"));
    // The core's id is free again; the guard holds a pidfd of the ended
    // process, so whatever takes the id later is not its business.
    ASSERT_NO_FATAL_FAILURE(client->kill_client());
    const ProcessEnd guard = client->await_end(client->guard_pid());
    ASSERT_TRUE(guard.ended);
    EXPECT_EQ(guard.exit_code, 0);
    const ProcessEnd core = client->await_end(client->core_pid());
    EXPECT_TRUE(core.ended && !core.exit_code && !core.signal)
        << "the ended core was reaped by the client, never handed on";
    EXPECT_FALSE(store->enabled());
}

TEST_F(ProxyGuard, NoDescriptorIsShared) {
    ASSERT_NO_FATAL_FAILURE(start_client(18436, /*core_outlives=*/true));
    const long core_pid = client->core_pid();
    const long guard_pid = client->guard_pid();
    const auto core_fds = descriptors_of(core_pid);
    // The guard takes the core's pidfd off its channel in its own time.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!descriptors_of(guard_pid).count("anon_inode:[pidfd]") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto guard_fds = descriptors_of(guard_pid);
    ASSERT_FALSE(core_fds.empty());
    ASSERT_FALSE(guard_fds.empty());

    // The core holds its three pipes and nothing of the guard's channel.
    for (const auto& fd : core_fds) EXPECT_EQ(fd.rfind("socket:", 0), std::string::npos) << fd;
    // The guard holds its channel, /dev/null, the stderr it was given and
    // the core's pidfd; none of the core's pipes (whichever end).
    for (int fd : {0, 1, 2}) {
        const std::string pipe = descriptor(core_pid, fd);
        ASSERT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
        EXPECT_EQ(guard_fds.count(pipe), 0u) << "the guard holds the core's " << pipe << ": " << listing(guard_fds);
    }
    size_t sockets = 0, pidfds = 0;
    for (const auto& fd : guard_fds) {
        sockets += fd.rfind("socket:", 0) == 0;
        pidfds += fd == "anon_inode:[pidfd]";
    }
    EXPECT_EQ(sockets, 1u);
    EXPECT_EQ(pidfds, 1u);
    EXPECT_EQ(guard_fds.count("/dev/null"), 1u);
    EXPECT_EQ(guard_fds.size(), 4u) << listing(guard_fds);

    // The client's end of the channel is its own: no other process has it,
    // which is what makes the guard's end-of-file the client's end.
    const auto client_fds = descriptors_of(client->client_pid());
    std::set<std::string> client_sockets;
    for (const auto& fd : client_fds)
        if (fd.rfind("socket:", 0) == 0) client_sockets.insert(fd);
    ASSERT_EQ(client_sockets.size(), 1u);
    for (long other : {core_pid, guard_pid})
        EXPECT_EQ(descriptors_of(other).count(*client_sockets.begin()), 0u) << other;
}

}  // namespace
