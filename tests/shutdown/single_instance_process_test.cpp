// One client per user, with the real binary: a second start in the same
// PID namespace, for the same data folder, while one client runs.
#include "posthog_receiver/posthog_receiver.h"
#include "support/gsettings_readback.h"
#include "support/namespaced_client.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using kavri::testing::NamespacedClient;

namespace {

const char* const kKey = "phc_singleinstancetestkeysingleinstancetest";

// Starts from the machine's environment and overrides what would make the result depend on it: the
// display, the settings backend, the analytics target and the configuration file, which is pointed
// at a path that should not exist.
QProcessEnvironment client_environment(const std::string& posthog_host) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(posthog_host));
    env.insert("KAVRIVPN_POSTHOG_KEY", kKey);
    env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// An event without a name reads as an empty string and so matches no name asked for.
size_t count(const std::vector<kavri::Json>& events, const std::string& name) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const kavri::Json& e) { return e.value("event", "") == name; }));
}

TEST(SingleInstanceProcess, SecondStartBringsTheFirstWindowForwardAndEndsWithoutTouchingAnything) {
    ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the clients (unshare refused)";
    kavri::posthog_receiver::LocalReceiver receiver;
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "manual"));

    NamespacedClient ns(client_environment(receiver.host()));
    ASSERT_TRUE(ns.start());
    ASSERT_TRUE(ns.wait_for_line("Posthog User ID: ", 60000)) << ns.output().toStdString();
    ASSERT_TRUE(ns.wait_for_line("No existing Xray processes found", 60000)) << ns.output().toStdString();

    // Something the first client's connection would hold: a process named
    // like a core, which a second start's sweep would end.
    QTemporaryDir bin;
    ASSERT_TRUE(QFile::copy("/bin/sleep", bin.path() + "/xray"));
    QProcess* core = ns.run_inside(bin.path() + "/xray", {"1000"});
    ASSERT_EQ(core->state(), QProcess::Running);

    QProcess* second = ns.run_inside(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn");
    ASSERT_TRUE(second->waitForFinished(60000)) << "the second start is still running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    const std::string second_output = second->readAllStandardOutput().toStdString();
    EXPECT_EQ(second_output.find("Killing existing Xray process"), std::string::npos) << second_output;
    EXPECT_EQ(second_output.find("Posthog User ID"), std::string::npos) << second_output;

    EXPECT_TRUE(ns.wait_for_line("Another start brought the window forward", 30000)) << ns.output().toStdString();
    EXPECT_EQ(core->state(), QProcess::Running) << "the second start ended the first one's core";
    EXPECT_EQ(kavri::test::gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");

    ASSERT_TRUE(receiver.wait_for_events(1, std::chrono::seconds(60)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The first client sends its start's events once its window is idle, in
    // a batch of its own: wait for those as well as for the second's event.
    const auto all_arrived = [&] {
        const auto seen = receiver.events();
        for (const char* name : {"second_instance_redirected", "backend_module_loaded", "backend_initialized", "app_start"})
            if (count(seen, name) == 0)
                return false;
        return true;
    };
    while (!all_arrived() && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(20);
    const auto events = receiver.events();
    EXPECT_EQ(count(events, "second_instance_redirected"), 1u);
    // Everything else came from the first client alone.
    EXPECT_EQ(count(events, "backend_module_loaded"), 1u);
    EXPECT_EQ(count(events, "backend_initialized"), 1u);
    EXPECT_EQ(count(events, "app_start"), 1u);

    core->kill();
    core->waitForFinished(10000);
    ASSERT_EQ(::kill(static_cast<pid_t>(ns.client_pid()), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(60000));
}

}  // namespace
