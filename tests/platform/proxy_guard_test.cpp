// The guard against the real thing: a process playing the client (started
// here, then killed with SIGKILL), the real guard program, real GSettings
// (keyfile backend) read back with the `gsettings` command. This test
// process is a child subreaper, so the client's orphans (the guard, the
// core) come to it and their ends can be awaited exactly.
#include "platform/child_process.h"
#include "support/gsettings_readback.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kavri::platform::ChildProcess;
using kavri::platform::PipeReader;
using kavri::test::gsettings_get;
using kavri::test::gsettings_set;

const std::string kGuard = KAVRIVPN_TEST_STAGE_DIR "/kavrivpn-guard";
const std::string kClient = KAVRIVPN_TEST_BINARY_DIR "/tests/platform/guard_client";
// Generous: the guard acts the instant it reads end-of-file; this bound
// only keeps a broken guard from hanging the suite.
constexpr auto kBound = std::chrono::seconds(30);

std::string proxy(const char* key) { return gsettings_get("org.gnome.system.proxy", key); }
std::string http(const char* key) { return gsettings_get("org.gnome.system.proxy.http", key); }

// Waits for a process of ours (a child, or an orphan handed to us as the
// subreaper) to end; its wait status, or -1 when it didn't end in time.
int await_end(long pid) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -2;  // not ours (never reparented here)
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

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

class ProxyGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(std::filesystem::exists(kGuard)) << kGuard;
        ASSERT_TRUE(gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }
    void TearDown() override {
        if (client && !client->has_exited()) {
            client->force_termination();
            client->wait_for_exit(std::chrono::seconds(30));
        }
        for (long pid : {guard_pid, core_pid})
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                await_end(pid);
            }
    }

    void start_client(const std::string& server, bool core_outlives) {
        std::vector<std::string> args{"client", kGuard, server};
        if (core_outlives) args.push_back("--core-outlives");
        client = ChildProcess::start(kClient, args);
        output = client->take_output();
        std::string line;
        ASSERT_TRUE(output->read_line(line)) << "the client ended before it was ready";
        std::istringstream words(line);
        std::string ready;
        words >> ready >> guard_pid >> core_pid;
        ASSERT_EQ(ready, "ready") << line;
        ASSERT_GT(guard_pid, 0);
        ASSERT_GT(core_pid, 0);
    }
    void tell(const std::string& command, const std::string& answer = {}) {
        client->write_input(command + "\n");
        if (answer.empty()) return;
        std::string line;
        ASSERT_TRUE(output->read_line(line));
        ASSERT_EQ(line, answer);
    }
    void kill_client() {
        client->force_termination();
        ASSERT_TRUE(client->wait_for_exit(kBound));
    }

    std::unique_ptr<ChildProcess> client;
    std::unique_ptr<PipeReader> output;
    long guard_pid = 0;
    long core_pid = 0;
};

TEST_F(ProxyGuard, ClientKilledHardTheGuardEndsTheCoreAndSwitchesItsProxyOff) {
    // The core here drops its death signal: only the guard can end it.
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18431", /*core_outlives=*/true));
    ASSERT_EQ(proxy("mode"), "'manual'");
    ASSERT_EQ(http("port"), "18431");

    kill_client();
    const int guard_status = await_end(guard_pid);
    ASSERT_GE(guard_status, 0) << "the guard did not end";
    EXPECT_TRUE(WIFEXITED(guard_status) && WEXITSTATUS(guard_status) == 0) << guard_status;
    const int core_status = await_end(core_pid);
    ASSERT_GE(core_status, 0) << "the core was left running";
    EXPECT_TRUE(WIFSIGNALED(core_status) && WTERMSIG(core_status) == SIGKILL);
    EXPECT_EQ(proxy("mode"), "'none'");
}

TEST_F(ProxyGuard, CoreDiesWithTheClientEvenWithoutTheGuard) {
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18432", /*core_outlives=*/false));
    // The guard goes first: only the core's death signal is left.
    ASSERT_EQ(::kill(static_cast<pid_t>(guard_pid), SIGKILL), 0);
    // The client's own child still: it reaps it.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (::kill(static_cast<pid_t>(guard_pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    kill_client();
    const int core_status = await_end(core_pid);
    ASSERT_GE(core_status, 0) << "the core outlived the client";
    EXPECT_TRUE(WIFSIGNALED(core_status) && WTERMSIG(core_status) == SIGKILL);
    // Nobody was left to switch the proxy off: the record's case.
    EXPECT_EQ(proxy("mode"), "'manual'");
}

// What the proxy names by the time the client dies, and what the guard makes of it.
struct ChangedProxy {
    const char* name;
    const char* mode;
    const char* host;
    const char* port;
    const char* mode_after;
};

void PrintTo(const ChangedProxy& c, std::ostream* os) { *os << c.name; }

class ProxyChangedMeanwhile : public ProxyGuard, public ::testing::WithParamInterface<ChangedProxy> {};

TEST_P(ProxyChangedMeanwhile, GuardTouchesOnlyItsOwnValue) {
    const ChangedProxy c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18433", /*core_outlives=*/true));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy.http", "host", c.host));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy.http", "port", c.port));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy", "mode", c.mode));

    kill_client();
    ASSERT_GE(await_end(guard_pid), 0);
    ASSERT_GE(await_end(core_pid), 0) << "the core is ended whatever the proxy says";
    EXPECT_EQ(proxy("mode"), std::string("'") + c.mode_after + "'");
    EXPECT_EQ(http("host"), std::string("'") + c.host + "'");
    EXPECT_EQ(http("port"), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProxyChangedMeanwhile,
    ::testing::Values(ChangedProxy{"OwnValue", "manual", "127.0.0.1", "18433", "none"},
                      ChangedProxy{"AnotherPort", "manual", "127.0.0.1", "3128", "manual"},
                      ChangedProxy{"AnotherHost", "manual", "127.0.0.2", "18433", "manual"},
                      ChangedProxy{"SwitchedToAutomatic", "auto", "127.0.0.1", "18433", "auto"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyGuard, CoreAlreadyEndedIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18434", /*core_outlives=*/true));
    ASSERT_NO_FATAL_FAILURE(tell("end-core", "core-ended"));
    // The core's id is free again; the guard holds a pidfd of the ended
    // process, so whatever takes the id later is not its business.
    kill_client();
    const int guard_status = await_end(guard_pid);
    ASSERT_GE(guard_status, 0);
    EXPECT_TRUE(WIFEXITED(guard_status) && WEXITSTATUS(guard_status) == 0);
    EXPECT_EQ(await_end(core_pid), -2) << "the ended core was reaped by the client, never handed on";
    EXPECT_EQ(proxy("mode"), "'none'");
}

TEST_F(ProxyGuard, ReleasedGuardEndsAtOnceAndUndoesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18435", /*core_outlives=*/true));
    ASSERT_NO_FATAL_FAILURE(tell("release", "released"));
    // Still the client's child: it ends while the client lives on.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (::kill(static_cast<pid_t>(guard_pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(::kill(static_cast<pid_t>(guard_pid), 0), 0) << "a released guard is still there";
    ASSERT_FALSE(client->has_exited());

    ASSERT_NO_FATAL_FAILURE(tell("exit"));
    ASSERT_TRUE(client->wait_for_exit(kBound));
    EXPECT_EQ(proxy("mode"), "'manual'") << "a released guard switched the proxy off";
    // The core, left behind on purpose, is ended by the test.
    ::kill(static_cast<pid_t>(core_pid), SIGKILL);
    EXPECT_GE(await_end(core_pid), 0);
}

TEST_F(ProxyGuard, NoDescriptorIsShared) {
    ASSERT_NO_FATAL_FAILURE(start_client("127.0.0.1:18436", /*core_outlives=*/true));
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
    const auto client_fds = descriptors_of(client->pid());
    std::set<std::string> client_sockets;
    for (const auto& fd : client_fds)
        if (fd.rfind("socket:", 0) == 0) client_sockets.insert(fd);
    ASSERT_EQ(client_sockets.size(), 1u);
    for (long other : {core_pid, guard_pid})
        EXPECT_EQ(descriptors_of(other).count(*client_sockets.begin()), 0u) << other;
}

}  // namespace
