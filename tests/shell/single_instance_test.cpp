// The data folder's lock. A client killed hard leaves its lock file behind
// (an older client's, in QLockFile's format, names an id that may by now
// belong to a living process: in a PID namespace every client gets the same
// small id); a later start must serve the folder at once, not wait on the
// file. A lock that a living process holds turns a start away, whether the
// holder answers or not, and is free the moment the holder ends.
#include "kavrivpn/shell/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using kavri::shell::SingleInstance;

namespace {

// A lock file in QLockFile's own format (id, application name, host name).
void write_lock(const QString& folder, qint64 pid, const QString& app) {
    QFile lock(folder + "/instance.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\n" + app.toUtf8() + "\n" + QSysInfo::machineHostName().toUtf8() + "\n");
}

TEST(SingleInstance, FirstStartServesTheFolder) {
    QTemporaryDir folder;
    SingleInstance first(folder.path(), /*elevated=*/false);
    ASSERT_EQ(first.claim(200), SingleInstance::Role::First);
    EXPECT_TRUE(QFile::exists(folder.path() + "/instance.lock"));
}

TEST(SingleInstance, FirstStartMakesAMissingDataFolder) {
    QTemporaryDir parent;
    const QString folder = parent.path() + "/KAVRIVPN";
    SingleInstance first(folder, /*elevated=*/false);
    EXPECT_EQ(first.claim(200), SingleInstance::Role::First);
    EXPECT_TRUE(QFile::exists(folder + "/instance.lock"));
}

TEST(SingleInstance, AFolderWhereNoLockCanBeMadeRunsUnguarded) {
    QTemporaryDir folder;
    // A folder in the lock's place: it can be neither opened nor locked.
    ASSERT_TRUE(QDir(folder.path()).mkdir("instance.lock"));
    SingleInstance start(folder.path(), /*elevated=*/false);
    EXPECT_EQ(start.claim(200), SingleInstance::Role::Unguarded);
}

// Whose id the left lock names now, and what the start makes of it.
struct LeftLock {
    const char* name;
    bool own_id;  // this very process; else a living program that serves nothing
};

void PrintTo(const LeftLock& c, std::ostream* os) { *os << c.name; }

class LeftBehind : public ::testing::TestWithParam<LeftLock> {};

TEST_P(LeftBehind, LockIsTakenOverAndServed) {
    QTemporaryDir folder;
    QProcess other;
    if (GetParam().own_id) {
        ASSERT_NO_FATAL_FAILURE(write_lock(folder.path(), QCoreApplication::applicationPid(),
                                           QCoreApplication::applicationName()));
    } else {
        other.start("sleep", {"100"});
        ASSERT_TRUE(other.waitForStarted());
        ASSERT_NO_FATAL_FAILURE(write_lock(folder.path(), other.processId(), "sleep"));
    }
    SingleInstance start(folder.path(), /*elevated=*/false);
    EXPECT_EQ(start.claim(300), SingleInstance::Role::First);

    // And it is this start's lock now: a further start is turned away.
    SingleInstance later(folder.path(), /*elevated=*/false);
    EXPECT_EQ(later.claim(300), SingleInstance::Role::Redirected);
    other.kill();
    other.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Ids, LeftBehind,
                         ::testing::Values(LeftLock{"OwnId", true}, LeftLock{"LivingProgram", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The elevated relaunch: the running (not elevated) client, served by its
// own thread's event loop, is asked to quit and ends, releasing the lock,
// which the elevated start then takes; a client that won't end keeps it.
struct Ending {
    const char* name;
    bool ends_when_asked;
    SingleInstance::Role elevated_start;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class ElevatedStart : public ::testing::TestWithParam<Ending> {};

TEST_P(ElevatedStart, AsksTheRunningClientToQuit) {
    QTemporaryDir folder;
    QThread running;
    QObject in_running;  // made, used and deleted in that thread
    in_running.moveToThread(&running);
    running.start();
    std::atomic<bool> asked{false};
    SingleInstance* first = nullptr;
    SingleInstance::Role first_role{};
    QMetaObject::invokeMethod(
        &in_running,
        [&] {
            first = new SingleInstance(folder.path(), /*elevated=*/false);
            first_role = first->claim(200);
            QObject::connect(first, &SingleInstance::quit_requested, first, [&] {
                asked = true;
                // Ends as the window does after a quit: once the event is handled.
                if (GetParam().ends_when_asked) std::exchange(first, nullptr)->deleteLater();
            });
        },
        Qt::BlockingQueuedConnection);
    ASSERT_EQ(first_role, SingleInstance::Role::First);

    SingleInstance elevated(folder.path(), /*elevated=*/true);
    EXPECT_EQ(elevated.claim(1500), GetParam().elevated_start);
    EXPECT_TRUE(asked);
    QMetaObject::invokeMethod(&in_running, [&] { delete first; }, Qt::BlockingQueuedConnection);
    running.quit();
    running.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ElevatedStart,
    ::testing::Values(Ending{"ThatEnds", true, SingleInstance::Role::TookOver},
                      Ending{"ThatKeepsRunning", false, SingleInstance::Role::Redirected}),
    [](const auto& info) { return std::string(info.param.name); });

// The uninstaller's start (--quit): the running client, served by its own
// thread's event loop, is asked to quit and its end awaited; a client that
// won't end is said to be still running; without one nothing happens.
struct QuitCase {
    const char* name;
    bool client_runs;
    bool ends_when_asked;
    SingleInstance::QuitOutcome outcome;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitRequest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitRequest, EndsTheRunningClientAndWaitsForItsEnd) {
    const QuitCase c = GetParam();
    QTemporaryDir folder;
    QThread running;
    QObject in_running;
    in_running.moveToThread(&running);
    running.start();
    std::atomic<bool> asked{false};
    SingleInstance* first = nullptr;
    if (c.client_runs) {
        QMetaObject::invokeMethod(
            &in_running,
            [&] {
                first = new SingleInstance(folder.path(), /*elevated=*/false);
                first->claim(200);
                QObject::connect(first, &SingleInstance::quit_requested, first, [&] {
                    asked = true;
                    if (c.ends_when_asked) std::exchange(first, nullptr)->deleteLater();
                });
            },
            Qt::BlockingQueuedConnection);
    }

    EXPECT_EQ(SingleInstance::ask_to_quit(folder.path(), 1500), c.outcome);
    EXPECT_EQ(asked, c.client_runs);
    QMetaObject::invokeMethod(&in_running, [&] { delete first; }, Qt::BlockingQueuedConnection);
    running.quit();
    running.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, QuitRequest,
    ::testing::Values(QuitCase{"ThatEnds", true, true, SingleInstance::QuitOutcome::Ended},
                      QuitCase{"ThatKeepsRunning", true, false, SingleInstance::QuitOutcome::StillRunning},
                      QuitCase{"NoneRunning", false, false, SingleInstance::QuitOutcome::NoneRunning}),
    [](const ::testing::TestParamInfo<QuitCase>& row) { return std::string(row.param.name); });

TEST(QuitRequest, AFolderThatIsntThereIsLeftUnmade) {
    QTemporaryDir parent;
    const QString folder = parent.path() + "/KAVRIVPN";
    EXPECT_EQ(SingleInstance::ask_to_quit(folder, 200), SingleInstance::QuitOutcome::NoneRunning);
    EXPECT_FALSE(QDir(folder).exists());
}

// Another process holds the lock file's lock and serves nothing: util-linux
// flock(1), which takes the same kind of lock and holds it itself while its
// command (cat, which ends when the test closes its input) runs.
class HeldByAnother : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        holder_.start("flock", {"--exclusive", "--close", lock_file(), "cat"});
        ASSERT_TRUE(holder_.waitForStarted());
        QDeadlineTimer patience(30000);
        while (!lock_is_held() && !patience.hasExpired()) QThread::msleep(10);
        ASSERT_TRUE(lock_is_held()) << "flock(1) did not take the lock";
    }
    void TearDown() override {
        holder_.kill();
        holder_.waitForFinished();
    }
    QString lock_file() const { return folder_.path() + "/instance.lock"; }
    // Whether someone holds it, asked without keeping it.
    bool lock_is_held() const {
        const int fd = ::open(QFile::encodeName(lock_file()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    QTemporaryDir folder_;
    QProcess holder_;
};

// A living holder is never run beside: a start that can't reach it ends.
TEST_F(HeldByAnother, AHolderThatNeverAnswersTurnsTheStartAway) {
    SingleInstance start(folder_.path(), /*elevated=*/false);
    EXPECT_EQ(start.claim(300), SingleInstance::Role::Unanswered);
    EXPECT_FALSE(start.problem().empty());
}

TEST_F(HeldByAnother, TheLockIsFreeTheMomentItsHolderIsKilled) {
    holder_.kill();
    ASSERT_TRUE(holder_.waitForFinished());
    // Nobody removed or rewrote the file; the next start serves the folder.
    ASSERT_TRUE(QFile::exists(lock_file()));
    SingleInstance start(folder_.path(), /*elevated=*/false);
    EXPECT_EQ(start.claim(300), SingleInstance::Role::First);
}

}  // namespace
