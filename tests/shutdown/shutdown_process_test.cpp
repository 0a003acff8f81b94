// Whole processes ending: the client binary under SIGTERM and SIGINT, and
// the scenario process for the tray's quit and the crash path. Events are
// read at a local PostHog receiver, the proxy with the `gsettings` command.
#include "posthog_receiver/posthog_receiver.h"
#include "support/gsettings_readback.h"
#include "support/private_pid_namespace.h"
#include "support/test_paths.h"
#include "support/x_display.h"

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
    while (events.size() < wanted.size() && waited.elapsed() < 30000) {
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

using kavri::testing::catches_signal;

class ClientSignals : public ::testing::TestWithParam<int> {};

// Never connected: the user's own proxy setting is theirs and stays.
TEST_P(ClientSignals, EndWithStatusZeroAndTheUsersOwnProxyAsItWas) {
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
        if (pid && catches_signal(pid, signal_number)) break;
        QThread::msleep(20);
    }
    ASSERT_TRUE(pid && catches_signal(pid, signal_number)) << "the client never installed its handlers";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), signal_number), 0);

    ASSERT_TRUE(client.waitForFinished(30000)) << client.readAllStandardOutput().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_EQ(proxy_mode(), "'manual'");

    const std::vector<std::string> expected{"signal_received", "forced_proxy_disable", "app_exit",
                                            "forced_proxy_disable", "app_exit"};
    const auto events = await_events(receiver, expected);
    expect_exit_events(events, expected, client.readAllStandardOutput().toStdString());
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0]["properties"]["signal"], signal_number);
}

std::string signal_name(int number) {
    switch (number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
    }
    return std::to_string(number);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return signal_name(info.param); });

// ----------------------------------------------------- scenario process

class ScenarioProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.path() + "/app/client"));
        ASSERT_TRUE(QDir().mkpath(root.path() + "/core/linux"));
        ASSERT_TRUE(QFile::copy(KAVRIVPN_TEST_CORE_DIR "/xray", root.path() + "/core/linux/xray"));
        // The client's real run-time files (power.png, logo.png, version.txt,
        // the flags): the exit paths draw nothing, and only with the images
        // present does a stray drawing show.
        QDir stage(KAVRIVPN_TEST_STAGE_DIR);
        for (const QString& name : {QStringLiteral("power.png"), QStringLiteral("logo.png"), QStringLiteral("version.txt")})
            ASSERT_TRUE(QFile::copy(stage.filePath(name), root.path() + "/app/client/" + name)) << name.toStdString();
        ASSERT_TRUE(QDir().mkpath(root.path() + "/app/client/flags"));
        for (const QString& flag : QDir(stage.filePath("flags")).entryList(QDir::Files))
            QFile::copy(stage.filePath("flags/" + flag), root.path() + "/app/client/flags/" + flag);
        ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }

    // Runs the scenario to its end; false when it didn't end in time.
    bool run(const std::string& scenario, QProcessEnvironment env = {}) {
        if (env.isEmpty()) env = child_environment(receiver.host());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root.path() + "/app/client");
        process.start(KAVRIVPN_TEST_BINARY_DIR "/tests/shutdown/shutdown_scenario", {QString::fromStdString(scenario)});
        if (!process.waitForStarted(10000) || !scenario_started()) return false;
        if (!process.waitForFinished(60000)) return false;
        collect_output();
        return true;
    }
    // Between start and end: whatever the test does to the connected client.
    virtual bool scenario_started() { return true; }

    void collect_output() {
        output = process.readAllStandardOutput().toStdString();
        errors = process.readAllStandardError().toStdString();
    }

    // What a sanitizer or a crash leaves on standard error.
    void expect_no_fault_report() const {
        for (const char* sign : {"AddressSanitizer", "runtime error:", "Segmentation fault", "SEGV"})
            EXPECT_EQ(errors.find(sign), std::string::npos) << errors;
    }

    // Once the connection was stopped, the cleanup's sweeps found no core
    // left: the core was ended and reaped, not left to the process's end.
    void expect_no_core_at_exit() const {
        const auto names = names_of(receiver.events());
        size_t stopped = names.size();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == "vpn_stopped") stopped = i;
        ASSERT_LT(stopped, names.size()) << "the connection was never stopped";
        bool none_found_after = false;
        for (size_t i = stopped; i < names.size(); ++i) {
            EXPECT_NE(names[i], "xray_processes_killed") << "at process exit a core was still running";
            none_found_after = none_found_after || names[i] == "xray_processes_none_found";
        }
        EXPECT_TRUE(none_found_after);
    }

    QTemporaryDir root;
    kavri::posthog_receiver::LocalReceiver receiver;
    QProcess process;
    std::string output;
    std::string errors;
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
    expect_exit_events(events, expected, output);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[3]["properties"]["is_connected"], false);
    expect_no_core_at_exit();
    expect_no_fault_report();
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
    // The disconnect of the exit hooks draws nothing: with power.png there,
    // a restyle would look the image up in a pixmap cache already destroyed.
    expect_no_fault_report();
}

class ScenarioSignal : public ScenarioProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ScenarioSignal, WhileConnectedEndsWithStatusZeroTheProxyOffAndNoCoreLeft) {
    const int number = GetParam();
    ASSERT_TRUE(run("signal:" + std::to_string(number)));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(process.exitCode(), 0) << output;
    EXPECT_NE(output.find("Scenario connected"), std::string::npos) << output;
    EXPECT_EQ(proxy_mode(), "'none'");
    const std::vector<std::string> expected{"signal_received", "forced_proxy_disable", "vpn_stopped", "app_exit",
                                            "forced_proxy_disable", "app_exit"};
    const auto events = await_events(receiver, expected);
    expect_exit_events(events, expected, output);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0]["properties"]["signal"], number);
    expect_no_core_at_exit();
    expect_no_fault_report();
}

INSTANTIATE_TEST_SUITE_P(Signals, ScenarioSignal, ::testing::Values(SIGHUP, SIGQUIT),
                         [](const auto& info) { return signal_name(info.param); });

class ScenarioLosingX : public ScenarioProcess {
protected:
    bool scenario_started() override {
        // Lose the X server once the client is connected on it.
        QElapsedTimer waited;
        waited.start();
        std::string seen;
        while (waited.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput().toStdString();
            if (seen.find("Scenario connected") != std::string::npos) break;
        }
        early_output = seen;
        x.kill();
        return true;
    }
    kavri::testing::XDisplay x;
    std::string early_output;
};

TEST_F(ScenarioLosingX, TheXServerGoingAwayWhileConnectedIsNoCrashAndLeavesTheProxyOff) {
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    QProcessEnvironment env = child_environment(receiver.host());
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", x.name());
    ASSERT_TRUE(run("wait", env));
    const std::string all_output = early_output + output;
    EXPECT_NE(all_output.find("Scenario connected"), std::string::npos)
        << all_output << errors << x.name().toStdString() << x.complaints();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
    // Qt ends the program itself when its display is gone: with status 1.
    EXPECT_EQ(process.exitCode(), 1) << errors;
    EXPECT_EQ(proxy_mode(), "'none'");
    const std::vector<std::string> expected{"forced_proxy_disable", "vpn_stopped", "app_exit"};
    expect_exit_events(await_events(receiver, expected), expected, all_output);
    expect_no_core_at_exit();
    expect_no_fault_report();
}

}  // namespace
