// What an earlier run left in the data folder, met by the real binary's next
// start: the temporary files of writes cut short go, and the meeting socket
// of a client that was killed is replaced (an orderly end removes its own).
#include "platform/instance_meeting.h"
#include "posthog_receiver/posthog_receiver.h"
#include "support/namespaced_client.h"
#include "support/private_pid_namespace.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

using kavri::testing::NamespacedClient;

namespace {

// Runs the real client against a data folder prepared with the remains of an earlier run and
// checks what its start and its end leave there. The fixture creates the folder and a local
// analytics receiver, and each client is started with an environment pointing at that receiver. A
// line of the client's output marks the point from which the folder can be checked. SIGTERM then
// gives an orderly end and SIGKILL an abrupt one. This constant bounds each wait, in milliseconds.
constexpr int kBoundMs = 60000;

// Inherits the test's environment and overrides single entries: Qt draws offscreen, so no display
// is needed, and GSettings uses a keyfile.
QProcessEnvironment client_environment(const std::string& posthog_host) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(posthog_host));
    env.insert("KAVRIVPN_POSTHOG_KEY", "phc_startleftoverstestkeystartleftoverstest");
    env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

class StartLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no client is started
        // without its namespace.
        ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client (unshare refused)";
        std::filesystem::create_directories(folder_);
    }
    // symlink_status() doesn't follow links, so even a dangling link counts as something left in
    // the folder.
    bool exists(const std::filesystem::path& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

    const std::filesystem::path folder_ = kavri::test::test_root() / "appdata" / "KAVRIVPN";
    kavri::posthog_receiver::LocalReceiver receiver_;
};

TEST_F(StartLeftovers, TheTemporaryFilesOfCutShortWritesAreGoneAfterAStart) {
    for (const char* name : {"session.pkl.tmp-4242-987654321", "posthog.txt.tmp-4242-123456789"})
        std::ofstream(folder_ / name) << "{\"token\": \"half-written\"";
    // The counterpart to the two files above: the tidying must go by the name pattern and leave
    // other files alone.
    std::ofstream(folder_ / "notes.txt") << "the user's own";

    NamespacedClient ns(client_environment(receiver_.host()));
    ASSERT_TRUE(ns.start());
    ASSERT_TRUE(ns.wait_for_line("No existing Xray processes found", kBoundMs)) << ns.output().toStdString();
    EXPECT_FALSE(exists(folder_ / "session.pkl.tmp-4242-987654321"));
    EXPECT_FALSE(exists(folder_ / "posthog.txt.tmp-4242-123456789"));
    EXPECT_TRUE(exists(folder_ / "notes.txt"));
    EXPECT_TRUE(ns.output().contains("Removed a leftover temporary file: session.pkl.tmp-4242-987654321"))
        << ns.output().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(ns.client_pid()), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kBoundMs));
}

TEST_F(StartLeftovers, AKilledClientsMeetingSocketIsReplacedAndAnOrderlyEndRemovesItsOwn) {
    const auto socket = kavri::platform::meeting_point_of(folder_);
    {
        NamespacedClient killed(client_environment(receiver_.host()));
        ASSERT_TRUE(killed.start());
        ASSERT_TRUE(killed.wait_for_line("No existing Xray processes found", kBoundMs)) << killed.output().toStdString();
        ASSERT_TRUE(exists(socket));
        // SIGKILL can't be caught, so the client gets no chance to remove its socket.
        ASSERT_EQ(::kill(static_cast<pid_t>(killed.client_pid()), SIGKILL), 0);
        ASSERT_TRUE(killed.wait_until_empty(kBoundMs));
    }
    ASSERT_TRUE(exists(socket)) << "a kill leaves the socket";

    NamespacedClient next(client_environment(receiver_.host()));
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.wait_for_line("No existing Xray processes found", kBoundMs)) << next.output().toStdString();
    // It serves there now: a third start, elsewhere, reaches it.
    QProcess third;
    third.setProcessEnvironment(client_environment(receiver_.host()));
    third.setWorkingDirectory(KAVRIVPN_TEST_STAGE_DIR);
    // The third client gets a PID namespace of its own and so can't see the running one as a
    // process; the socket in the shared data folder is what connects them.
    third.start("unshare",
                kavri::testing::private_pid_namespace_arguments() + QStringList{KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"});
    ASSERT_TRUE(third.waitForFinished(kBoundMs));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardOutput().toStdString();
    EXPECT_TRUE(next.wait_for_line("Another start brought the window forward", kBoundMs)) << next.output().toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(next.client_pid()), SIGTERM), 0);
    ASSERT_TRUE(next.wait_until_empty(kBoundMs));
    EXPECT_FALSE(exists(socket)) << "an orderly end left its socket";
}

}  // namespace
