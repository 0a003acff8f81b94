// Whole processes ending: the client binary under SIGTERM and SIGINT, and
// the scenario process for the tray's quit and the crash path. Events are
// read at a local PostHog receiver, the proxy with the `gsettings` command.
#include "posthog_receiver/posthog_receiver.h"
#include "support/gsettings_readback.h"
#include "support/private_pid_namespace.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

using kavri::Json;

namespace {

const char* const kKey = "phc_shutdowntestkeyshutdowntestkeyshutdowntest";

std::vector<std::string> names_of(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("event", ""));
    return out;
}

// The events of `wanted`, in arrival order, others left out.
std::vector<Json> only(const std::vector<Json>& events, const std::vector<std::string>& wanted) {
    std::vector<Json> out;
    for (const auto& e : events) {
        if (std::find(wanted.begin(), wanted.end(), e.value("event", "")) != wanted.end()) out.push_back(e);
    }
    return out;
}

QProcessEnvironment child_environment(const std::string& posthog_host) {
    // The test's own private per-user places (set by the test main), so the
    // `gsettings` command here reads the keyfile the child writes.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(posthog_host));
    env.insert("KAVRIVPN_POSTHOG_KEY", kKey);
    env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// The receiver may still be handling the last batch when the child is gone.
std::vector<Json> await_events(const kavri::posthog_receiver::LocalReceiver& receiver,
                               const std::vector<std::string>& wanted) {
    QElapsedTimer waited;
    waited.start();
    std::vector<Json> events = only(receiver.events(), wanted);
    while (events.size() < wanted.size() && waited.elapsed() < 5000) {
        QThread::msleep(20);
        events = only(receiver.events(), wanted);
    }
    return events;
}

// The events of the exit path, exactly and in order: the analytics facility
// drains at process end after the exit hooks, so what they record arrives too.
void expect_exit_events(const std::vector<Json>& events, const std::vector<std::string>& expected,
                        const std::string& output) {
    EXPECT_EQ(names_of(events), expected) << output;
}

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

// --------------------------------------------------- the client binary

bool catches(long pid, int signal_number) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (mask >> (signal_number - 1)) & 1u;
        }
    }
    return false;
}

class ClientSignals : public ::testing::TestWithParam<int> {};

TEST_P(ClientSignals, EndWithStatusZeroAndTheProxyOff) {
    if (!kavri::testing::private_pid_namespace_available()) GTEST_SKIP() << "no PID namespace for the client's sweep (unshare refused)";
    const int signal_number = GetParam();
    kavri::posthog_receiver::LocalReceiver receiver;
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "manual"));
    ASSERT_EQ(proxy_mode(), "'manual'");

    QProcess client;
    client.setProcessEnvironment(child_environment(receiver.host()));
    client.setWorkingDirectory(KAVRIVPN_TEST_STAGE_DIR);
    client.start("unshare", kavri::testing::private_pid_namespace_arguments() + QStringList{KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"});
    ASSERT_TRUE(client.waitForStarted(10000));

    // Signal only once the handler is in place.
    long pid = 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        if (!pid) pid = kavri::testing::first_child_of(client.processId());
        if (pid && catches(pid, SIGTERM) && catches(pid, SIGINT)) break;
        QThread::msleep(20);
    }
    ASSERT_TRUE(pid && catches(pid, signal_number)) << "the client never installed its handlers";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), signal_number), 0);

    ASSERT_TRUE(client.waitForFinished(30000)) << client.readAllStandardOutput().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");

    const std::vector<std::string> expected{"signal_received", "forced_proxy_disable", "app_exit",
                                            "forced_proxy_disable", "app_exit"};
    const auto events = await_events(receiver, expected);
    expect_exit_events(events, expected, client.readAllStandardOutput().toStdString());
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0]["properties"]["signal"], signal_number);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// ----------------------------------------------------- scenario process

class ScenarioProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.path() + "/app/client"));
        ASSERT_TRUE(QDir().mkpath(root.path() + "/core/linux"));
        ASSERT_TRUE(QFile::copy(KAVRIVPN_TEST_CORE_DIR "/xray", root.path() + "/core/linux/xray"));
        ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }

    // Runs the scenario to its end; false when it didn't end in time.
    bool run(const char* scenario) {
        process.setProcessEnvironment(child_environment(receiver.host()));
        process.setWorkingDirectory(root.path() + "/app/client");
        process.start(KAVRIVPN_TEST_BINARY_DIR "/tests/shutdown/shutdown_scenario", {scenario});
        if (!process.waitForFinished(60000)) return false;
        output = process.readAllStandardOutput().toStdString();
        return true;
    }

    QTemporaryDir root;
    kavri::posthog_receiver::LocalReceiver receiver;
    QProcess process;
    std::string output;
};

TEST_F(ScenarioProcess, TrayQuitWhileConnectedThenTheExitHooks) {
    ASSERT_TRUE(run("tray_quit"));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output;
    EXPECT_NE(output.find("Scenario connected"), std::string::npos) << output;
    EXPECT_EQ(proxy_mode(), "'none'");

    const std::vector<std::string> expected{"quit_application_clicked", "forced_proxy_disable", "vpn_stopped",
                                            "app_exit", "forced_proxy_disable", "app_exit"};
    const auto events = await_events(receiver, expected);
    const auto all = receiver.events();
    expect_exit_events(events, expected, output);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[3]["properties"]["is_connected"], false);

    // The exit hooks' sweep finds no core left.
    const auto names = names_of(all);
    size_t first_exit = 0;
    while (first_exit < names.size() && names[first_exit] != "app_exit") ++first_exit;
    bool none_found_after = false;
    for (size_t i = first_exit; i < names.size(); ++i) {
        EXPECT_NE(names[i], "xray_processes_killed") << "at process exit a core was still running";
        none_found_after = none_found_after || names[i] == "xray_processes_none_found";
    }
    EXPECT_TRUE(none_found_after);
}

TEST_F(ScenarioProcess, FailureEscapingTheEventLoopIsACrashWithTheProxyOff) {
    ASSERT_TRUE(run("crash"));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << output;
    EXPECT_NE(output.find("Scenario connected"), std::string::npos) << output;
    EXPECT_EQ(proxy_mode(), "'none'");

    const std::vector<std::string> expected{"app_crash", "forced_proxy_disable", "vpn_stopped", "app_exit"};
    const auto events = await_events(receiver, expected);
    expect_exit_events(events, expected, output);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0]["properties"]["error"], "scenario failure");
}

}  // namespace
