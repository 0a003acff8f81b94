// The client binary ending by a termination signal while its version query
// still waits for a silent service. It runs in a PID namespace of its own:
// its start-up sweep ends every process named like a core that it can see.
#include "dev_service.h"
#include "support/gsettings_readback.h"
#include "support/private_pid_namespace.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

namespace {

using kavri::testing::first_child_of;
using kavri::testing::private_pid_namespace_arguments;

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

TEST(UpdateProcess, TerminationWhileTheQueryWaitsEndsWithStatusZeroAndTheUsersProxyAsItWas) {
    ASSERT_TRUE(kavri::testing::private_pid_namespace_available())
        << "no PID namespace for the client's sweep (unshare refused)";

    kavri::devservice::DevService service;
    service.start();
    kavri::devservice::Fault silent;
    silent.kind = kavri::devservice::Fault::Kind::Hang;
    service.answer_version_with(silent);
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "manual"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");  // the test's own keyfile folder
    env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
    env.insert("KAVRIVPN_BASE_URL", QString::fromStdString(service.base_url()));
    env.insert("KAVRIVPN_POSTHOG_KEY", "");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess client;
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(KAVRIVPN_TEST_STAGE_DIR);
    client.start("unshare", private_pid_namespace_arguments() + QStringList{KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"});
    ASSERT_TRUE(client.waitForStarted(10000));

    // The query is under way once the service holds it.
    QElapsedTimer waited;
    waited.start();
    while (service.count("GET", "/api/version/win") == 0 && waited.elapsed() < 60000) QThread::msleep(20);
    ASSERT_EQ(service.count("GET", "/api/version/win"), 1u) << client.readAllStandardOutput().toStdString();
    const long pid = first_child_of(client.processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);

    ASSERT_TRUE(client.waitForFinished(60000));
    const std::string output = client.readAllStandardOutput().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    // Never connected: the user's own setting is theirs and stays.
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_NE(output.find("Cleanup completed"), std::string::npos) << output;
    // It ended while the service still held the query: nothing waited for
    // the query's own time-out, and no late outcome was written.
    EXPECT_EQ(output.find("Error checking for updates"), std::string::npos) << output;
    EXPECT_EQ(output.find("App is up to date"), std::string::npos) << output;
    EXPECT_EQ(service.count("GET", "/api/version/win"), 1u);
    service.stop();
}

}  // namespace
