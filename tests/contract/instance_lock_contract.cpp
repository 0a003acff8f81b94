// The data folder's lock (platform/instance_lock.h) on either system: one
// holder at a time, a second open of the same file (in this process or
// another) is turned away, the lock is free again once its holder is gone
// however it went, a child never holds it, and something that is no file at
// the name makes it unusable.
#include "contract_fixture.h"

#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kavri::platform {
namespace {

using contract::ScratchFolder;

class InstanceLockTest : public ::testing::Test {
protected:
    // A folder named in Cyrillic letters, as a user's data folder may be.
    std::filesystem::path lock_file() const { return folder_.path() / std::filesystem::u8path("Иван") / "instance.lock"; }
    void SetUp() override { std::filesystem::create_directories(lock_file().parent_path()); }

    ScratchFolder folder_;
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

TEST_F(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled) {
    auto holder = contract::start_child_saying({"hold-lock", lock_file().u8string()}, "held");
    InstanceLock mine(lock_file());
    EXPECT_EQ(mine.try_lock(), InstanceLock::Outcome::HeldByAnother);
    // Killed, it leaves nothing a later start must judge stale.
    holder->force_termination();
    ASSERT_TRUE(holder->wait_for_exit(contract::kBound));
    EXPECT_EQ(mine.try_lock(), InstanceLock::Outcome::Held) << mine.error();
    // And now the other way round.
    auto refused = contract::start_child_saying({"hold-lock", lock_file().u8string()}, "refused");
    refused->force_termination();
    EXPECT_TRUE(refused->wait_for_exit(contract::kBound));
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

TEST_F(InstanceLockTest, HeldByAnotherProcessIsHeldElsewhereUntilItEnds) {
    auto holder = contract::start_child_saying({"hold-lock", lock_file().u8string()}, "held");
    EXPECT_TRUE(InstanceLock::held_elsewhere(lock_file()));
    holder->force_termination();
    ASSERT_TRUE(holder->wait_for_exit(contract::kBound));
    EXPECT_FALSE(InstanceLock::held_elsewhere(lock_file()));
}

TEST_F(InstanceLockTest, AChildStartedWhileItIsHeldNeverHoldsIt) {
    std::optional<InstanceLock> held(std::in_place, lock_file());
    ASSERT_EQ(held->try_lock(), InstanceLock::Outcome::Held) << held->error();
    auto child = contract::start_child_saying({"wait"}, "ready");
    held.reset();
    InstanceLock next(lock_file());
    EXPECT_EQ(next.try_lock(), InstanceLock::Outcome::Held) << "the child kept the lock: " << next.error();
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(contract::kBound));
}

TEST_F(InstanceLockTest, AFolderAtTheNameIsUnusableAndSaysWhy) {
    ASSERT_TRUE(std::filesystem::create_directory(lock_file()));
    InstanceLock lock(lock_file());
    EXPECT_EQ(lock.try_lock(), InstanceLock::Outcome::Unusable);
    EXPECT_NE(lock.error().find("instance.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace kavri::platform
