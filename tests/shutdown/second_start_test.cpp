// A second start of the real binary while a first one is connected (see
// connected_client.h): whatever its temporary folder and PID namespace, it
// reaches the first, or, when nobody of this user answers for the data
// folder, says so and ends; it never sweeps the first one's core, never
// touches its proxy, and the first stays connected.
#include "connected_client.h"
#include "platform/instance_meeting.h"
#include "support/gsettings_readback.h"
#include "support/other_user.h"
#include "support/private_pid_namespace.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using kavri::testing::child_named;
using kavri::testing::ConnectedClient;
using kavri::testing::kConnectedBoundMs;
using kavri::testing::NamespacedClient;
using kavri::testing::OtherUser;
using kavri::testing::proxy_mode;
using kavri::testing::squatter_at;
using kavri::testing::wait_long_until;

namespace {

using namespace std::chrono_literals;

class SecondStart : public ConnectedClient {
protected:
    std::filesystem::path data_folder() const { return kavri::test::test_root() / "appdata" / "KAVRIVPN"; }

    // The second start in a PID namespace of its own, with its own temporary
    // folder; runs to its end (the dialog of an unanswered start answered).
    void run_elsewhere(bool answer_dialog = false) {
        QTemporaryDir tmp;
        QProcessEnvironment env = environment();
        env.insert("TMPDIR", tmp.path());
        second_.setProcessEnvironment(env);
        second_.setWorkingDirectory(KAVRIVPN_TEST_STAGE_DIR);
        second_.start("unshare", kavri::testing::private_pid_namespace_arguments() +
                                     QStringList{KAVRIVPN_TEST_STAGE_DIR "/kavrivpn"});
        ASSERT_TRUE(second_.waitForStarted(10000));
        finish_second(answer_dialog);
    }
    void finish_second(bool answer_dialog) {
        if (answer_dialog) {
            ASSERT_TRUE(x.answer("Предупреждение", kConnectedBoundMs)) << x.last_error();
        }
        ASSERT_TRUE(second_.waitForFinished(kConnectedBoundMs)) << "the second start is still running";
        second_output_ = second_.readAllStandardOutput().toStdString();
    }

    // The first is as it was: its core, its proxy, its connection.
    void expect_first_untouched(NamespacedClient& ns) {
        EXPECT_EQ(child_named(client, "xray"), core) << "the first one's core was ended";
        EXPECT_EQ(proxy_mode(), "'manual'");
        EXPECT_EQ(kavri::test::gsettings_get("org.gnome.system.proxy.http", "port"), port.toStdString());
        EXPECT_EQ(second_output_.find("Killing existing Xray process"), std::string::npos) << second_output_;
        EXPECT_EQ(second_output_.find("System proxy"), std::string::npos) << second_output_;
        EXPECT_EQ(second_output_.find("Restored the system proxy"), std::string::npos) << second_output_;
        // Still connected: a disconnect now is the first one's own.
        ASSERT_NO_FATAL_FAILURE(click_power_button());
        EXPECT_TRUE(ns.wait_for_line("System proxy disabled", kConnectedBoundMs)) << ns.output().toStdString();
        EXPECT_TRUE(wait_long_until([&] { return events_named("vpn_stopped") == 1; }));
        EXPECT_EQ(events_named("xray_exited_unexpectedly"), 0u);
    }

    QProcess second_;
    std::string second_output_;
};

TEST_F(SecondStart, InTheSameNamespaceWithAnotherTempFolderBringsTheFirstForward) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    QTemporaryDir tmp;
    QProcessEnvironment env = environment();
    env.insert("TMPDIR", tmp.path());
    QProcess* second = ns.run_inside(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn", {}, {}, env);
    ASSERT_TRUE(second->waitForFinished(kConnectedBoundMs)) << "the second start is still running";
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    second_output_ = second->readAllStandardOutput().toStdString();
    EXPECT_TRUE(ns.wait_for_line("Another start brought the window forward", kConnectedBoundMs))
        << ns.output().toStdString();
    expect_first_untouched(ns);
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

TEST_F(SecondStart, InAnotherNamespaceWithAnotherTempFolderBringsTheFirstForward) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_NO_FATAL_FAILURE(run_elsewhere());
    EXPECT_EQ(second_.exitCode(), 0) << second_.readAllStandardError().toStdString();
    EXPECT_TRUE(ns.wait_for_line("Another start brought the window forward", kConnectedBoundMs))
        << ns.output().toStdString();
    expect_first_untouched(ns);
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(kavri::platform::meeting_point_of(data_folder()))))
        << "the meeting socket outlived the client";
}

// A first client that can't answer (stopped): the second start doesn't run
// beside it, says so in a dialog and ends.
TEST_F(SecondStart, AFirstThatDoesntAnswerIsSaidSoAndLeftAlone) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGSTOP), 0);
    ASSERT_NO_FATAL_FAILURE(run_elsewhere(/*answer_dialog=*/true));
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGCONT), 0);
    EXPECT_EQ(second_.exitCode(), 1);
    EXPECT_NE(second_output_.find("Another client holds the data folder and does not answer"), std::string::npos)
        << second_output_;
    EXPECT_TRUE(wait_long_until([&] { return events_named("second_instance_unanswered") == 1; }));
    expect_first_untouched(ns);
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

// Another user's listener put at the meeting point's name while the first
// runs: the second start sees whose it is, tells it nothing and ends.
TEST_F(SecondStart, AnotherUsersListenerAtTheMeetingPointIsNotTalkedTo) {
    if (!kavri::testing::can_be_another_user()) GTEST_SKIP() << "another user's process needs root to make";
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    QTemporaryDir staging;
    ASSERT_EQ(::chown(QFile::encodeName(staging.path()).constData(), kavri::testing::kOtherUser,
                      kavri::testing::kOtherUser),
              0);
    const std::string staged = QFile::encodeName(staging.path()).toStdString() + "/socket";
    OtherUser squatter(squatter_at(staged));
    ASSERT_EQ(squatter.line(10s), "listening");
    ASSERT_EQ(::rename(staged.c_str(), kavri::platform::meeting_point_of(data_folder()).c_str()), 0);

    ASSERT_NO_FATAL_FAILURE(run_elsewhere(/*answer_dialog=*/true));
    EXPECT_EQ(second_.exitCode(), 1);
    EXPECT_EQ(squatter.line(10s), "met someone");
    EXPECT_EQ(squatter.line(10s), "heard nothing");
    expect_first_untouched(ns);
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

// Another user's folder, with a listener, at the meeting point's place
// before the first start: the first moves it aside and serves its own, and
// the second start reaches the first, never the squatter.
TEST_F(SecondStart, AMeetingPlaceSquattedBeforeTheFirstStartFoolsNobody) {
    if (!kavri::testing::can_be_another_user()) GTEST_SKIP() << "another user's process needs root to make";
    const std::filesystem::path place = data_folder() / "instance";
    std::filesystem::create_directories(place);
    // The other user may pass through to it, as through a home folder.
    for (const auto& folder : {kavri::test::test_root(), kavri::test::test_root() / "appdata", data_folder()})
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chown(place.c_str(), kavri::testing::kOtherUser, kavri::testing::kOtherUser), 0);
    ASSERT_EQ(::chmod(place.c_str(), 0700), 0);
    OtherUser squatter(squatter_at((place / "socket").string()));
    ASSERT_EQ(squatter.line(10s), "listening");

    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_NO_FATAL_FAILURE(run_elsewhere());
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(ns.wait_for_line("Another start brought the window forward", kConnectedBoundMs))
        << ns.output().toStdString();
    EXPECT_EQ(squatter.line(500ms), "") << "the squatter was reached";
    expect_first_untouched(ns);
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    EXPECT_TRUE(ns.wait_until_empty(kConnectedBoundMs));
}

}  // namespace
