// The data folder's lock on both systems: one holder at a time, a second
// open of the same file (in this process or another) is turned away, and the
// lock is free again once its holder is gone; something that is no file at
// the name makes it unusable.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kavri::platform {
namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("kavri-lock-" + std::to_string(random()));
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path lock_file() const { return folder_ / "instance.lock"; }

    std::filesystem::path folder_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeOnceItIsGone) {
    std::optional<InstanceLock> first(std::in_place, lock_file());
    ASSERT_EQ(first->try_lock(), InstanceLock::Outcome::Held) << first->error();
    EXPECT_EQ(first->try_lock(), InstanceLock::Outcome::Held) << "asking again keeps it";

    InstanceLock second(lock_file());
    EXPECT_EQ(second.try_lock(), InstanceLock::Outcome::HeldByAnother);
    EXPECT_TRUE(second.error().empty()) << second.error();

    first.reset();
    EXPECT_TRUE(std::filesystem::exists(lock_file())) << "the file stays for the next holder";
    EXPECT_EQ(second.try_lock(), InstanceLock::Outcome::Held) << second.error();
}

// Held by this process, through any lock object, is not held elsewhere: a
// client asking about its own folder's lock finds itself, not another.
TEST_F(InstanceLockTest, HeldElsewhereIsNeverThisProcessAndNeverAMissingFile) {
    EXPECT_FALSE(InstanceLock::held_elsewhere(lock_file()));
    EXPECT_FALSE(std::filesystem::exists(lock_file())) << "asking made the file";
    {
        InstanceLock held(lock_file());
        ASSERT_EQ(held.try_lock(), InstanceLock::Outcome::Held) << held.error();
        EXPECT_FALSE(InstanceLock::held_elsewhere(lock_file()));
    }
    EXPECT_FALSE(InstanceLock::held_elsewhere(lock_file()));
    // Asking took nothing: the lock is free for the next holder.
    InstanceLock next(lock_file());
    EXPECT_EQ(next.try_lock(), InstanceLock::Outcome::Held) << next.error();
}

#ifndef _WIN32
TEST_F(InstanceLockTest, HeldByAnotherProcessIsHeldElsewhere) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceLock lock(lock_file());
        const bool held = lock.try_lock() == InstanceLock::Outcome::Held;
        (void)!::write(ready[1], held ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, '1');
    EXPECT_TRUE(InstanceLock::held_elsewhere(lock_file()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(InstanceLock::held_elsewhere(lock_file()));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

TEST_F(InstanceLockTest, AFolderAtTheNameIsUnusableAndSaysWhy) {
    ASSERT_TRUE(std::filesystem::create_directory(lock_file()));
    InstanceLock lock(lock_file());
    EXPECT_EQ(lock.try_lock(), InstanceLock::Outcome::Unusable);
    EXPECT_NE(lock.error().find("instance.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace kavri::platform
