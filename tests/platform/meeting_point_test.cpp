// The meeting point on Linux: a socket in a folder of its own inside the data
// folder, private to this user, whatever was left at its place before; and
// nobody of another user is talked to, on either side. The cases with
// another user run as root and hand a child process to uid 65534.
#include "platform/instance_meeting.h"
#include "platform/platform_error.h"
#include "support/other_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

using namespace std::chrono_literals;

using kavri::testing::kOtherUser;
using kavri::testing::listen_at;
using kavri::testing::OtherUser;
using kavri::testing::squatter_at;

std::string show(const std::string&) { return "show"; }

class MeetingPoint : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() / ("kavri-meeting-" + std::to_string(random()));
        folder_ = root_ / "KAVRIVPN";
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void need_root() {
        if (!kavri::testing::can_be_another_user()) GTEST_SKIP() << "another user's process needs root to make";
    }
    std::filesystem::path meeting_folder() const { return folder_ / "instance"; }

    std::filesystem::path root_, folder_;
};

TEST_F(MeetingPoint, LivesInAFolderOfItsOwnThatOnlyThisUserMayEnter) {
    ASSERT_TRUE(std::filesystem::create_directory(meeting_folder()));
    ASSERT_EQ(::chmod(meeting_folder().c_str(), 0755), 0);  // left open by hand
    const auto server = MeetingServer::serve(folder_, "user", {});
    struct stat st {};
    ASSERT_EQ(::lstat(meeting_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(meeting_point_of(folder_).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(MeetingPoint, ASocketLeftByAKilledClientIsReplaced) {
    ASSERT_TRUE(std::filesystem::create_directory(meeting_folder()));
    ::chmod(meeting_folder().c_str(), 0700);
    const int left = listen_at(meeting_point_of(folder_).string());
    ASSERT_GE(left, 0);
    ::close(left);  // its client is gone; the file stays
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(meeting_point_of(folder_))));
    const auto server = MeetingServer::serve(folder_, "user", {});
    const Meeting m = meet(folder_, show, 10s);
    EXPECT_EQ(m.outcome, Meeting::Outcome::Answered) << m.problem;
}

TEST_F(MeetingPoint, AnyDataFolderPathWorksHoweverLong) {
    folder_ = root_ / std::string(150, 'k') / "KAVRIVPN";
    ASSERT_TRUE(std::filesystem::create_directories(folder_));
    const auto server = MeetingServer::serve(folder_, "user", {});
    EXPECT_EQ(meet(folder_, show, 10s).outcome, Meeting::Outcome::Answered);
}

TEST_F(MeetingPoint, ALinkInThePlaceOfTheFolderIsNotFollowed) {
    const std::filesystem::path elsewhere = root_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, meeting_folder());
    EXPECT_EQ(meet(folder_, show, 500ms).outcome, Meeting::Outcome::NotOurs);
    const auto server = MeetingServer::serve(folder_, "user", {});
    EXPECT_FALSE(std::filesystem::is_symlink(meeting_folder()));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the socket went through the link";
    EXPECT_EQ(meet(folder_, show, 10s).outcome, Meeting::Outcome::Answered);
}

// A folder another user made in our data folder, with that user's listener
// in it: a start is never fooled into talking to it, and the serving
// client moves it aside and serves a folder of its own.
TEST_F(MeetingPoint, AnotherUsersFolderIsNeverTalkedToAndIsReplaced) {
    need_root();
    ASSERT_TRUE(std::filesystem::create_directory(meeting_folder()));
    ASSERT_EQ(::chown(meeting_folder().c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(meeting_folder().c_str(), 0700), 0);
    OtherUser squatter(squatter_at(meeting_point_of(folder_).string()));
    ASSERT_EQ(squatter.line(10s), "listening");

    EXPECT_EQ(meet(folder_, show, 500ms).outcome, Meeting::Outcome::NotOurs);
    const auto server = MeetingServer::serve(folder_, "user", {});
    EXPECT_EQ(meet(folder_, show, 10s).outcome, Meeting::Outcome::Answered);
    EXPECT_EQ(squatter.line(300ms), "") << "the squatter was reached";
    struct stat st {};
    ASSERT_EQ(::lstat(meeting_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// Another user's listener at the very name, in our own folder (put there by
// someone who could): the start connects, sees whose it is and says nothing.
TEST_F(MeetingPoint, AListenerOfAnotherUserAtTheNameHearsNothing) {
    need_root();
    const auto server = MeetingServer::serve(folder_, "user", {});
    const std::filesystem::path staging = root_ / "staging";
    std::filesystem::create_directory(staging);
    ASSERT_EQ(::chown(staging.c_str(), kOtherUser, kOtherUser), 0);
    const std::string staged = (staging / "socket").string();
    OtherUser squatter(squatter_at(staged));
    ASSERT_EQ(squatter.line(10s), "listening");
    ASSERT_EQ(::rename(staged.c_str(), meeting_point_of(folder_).c_str()), 0);

    const Meeting m = meet(folder_, show, 2s);
    EXPECT_EQ(m.outcome, Meeting::Outcome::NotOurs) << m.problem;
    EXPECT_EQ(squatter.line(10s), "met someone");
    EXPECT_EQ(squatter.line(10s), "heard nothing");
}

// And the other way: a start of another user that reaches our socket is
// not greeted.
TEST_F(MeetingPoint, AStartOfAnotherUserIsNotGreeted) {
    need_root();
    const auto server = MeetingServer::serve(folder_, "user", {});
    // Lets the other user reach the socket at all.
    ::chmod(folder_.c_str(), 0755);
    ::chmod(meeting_folder().c_str(), 0755);
    ::chmod(meeting_point_of(folder_).c_str(), 0777);
    const std::string path = meeting_point_of(folder_).string();
    OtherUser visitor([&](int out) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            kavri::testing::tell(out, "refused");
            ::pause();
        }
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        const bool greeted = ::poll(&p, 1, 3000) > 0 && ::read(fd, buffer, sizeof buffer) > 0;
        kavri::testing::tell(out, greeted ? "greeted" : "not greeted");
        ::pause();
    });
    EXPECT_EQ(visitor.line(10s), "not greeted");
}

}  // namespace
}  // namespace kavri::platform
