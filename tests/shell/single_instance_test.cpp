// The data folder's lock when nobody answers for it: a client killed hard
// leaves its lock behind, and the id in it may by now belong to a living
// process (in a PID namespace every client gets the same small id). A
// later start must take such a lock over, not wait on it forever.
#include "kavrivpn/shell/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

}  // namespace
