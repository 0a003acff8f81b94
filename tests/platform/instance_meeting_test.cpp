// The meeting point of a data folder on both systems: the serving client
// greets whoever of this user comes and hears one line back; nobody serving
// is no answer; the meeting point goes with its server.
#include "platform/instance_meeting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace kavri::platform {
namespace {

using namespace std::chrono_literals;

// Lines the server heard, from its own thread.
class Heard {
public:
    MeetingServer::Request sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class InstanceMeeting : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("kavri-meeting-" + std::to_string(random())) / "KAVRIVPN";
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_.parent_path(), ignored);
    }
    std::filesystem::path folder_;
    Heard heard_;
};

TEST_F(InstanceMeeting, TheServingClientGreetsEachStartAndHearsItsLine) {
    const auto server = MeetingServer::serve(folder_, "user", heard_.sink());
    for (const char* wish : {"show", "quit", "show"}) {
        std::string greeted;
        const Meeting m = meet(folder_, [&](const std::string& g) { return greeted = g, std::string(wish); }, 10s);
        ASSERT_EQ(m.outcome, Meeting::Outcome::Answered) << m.problem;
        EXPECT_EQ(m.greeting, "user");
        EXPECT_EQ(greeted, "user");
    }
    EXPECT_EQ(heard_.wait_for(3), (std::vector<std::string>{"show", "quit", "show"}));
}

TEST_F(InstanceMeeting, NobodyServingIsNoAnswerAndTheReplyIsNeverAsked) {
    bool asked = false;
    const Meeting m = meet(folder_, [&](const std::string&) { return asked = true, std::string("show"); }, 500ms);
    EXPECT_EQ(m.outcome, Meeting::Outcome::NoAnswer);
    EXPECT_FALSE(m.problem.empty());
    EXPECT_FALSE(asked);
}

TEST_F(InstanceMeeting, TheMeetingPointGoesWithItsServerAndANewOneServesAgain) {
    MeetingServer::serve(folder_, "user", heard_.sink()).reset();
    EXPECT_EQ(meet(folder_, [](const std::string&) { return std::string("show"); }, 500ms).outcome,
              Meeting::Outcome::NoAnswer);
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(meeting_point_of(folder_))));
#endif
    const auto again = MeetingServer::serve(folder_, "elevated", heard_.sink());
    const Meeting m = meet(folder_, [](const std::string&) { return std::string("show"); }, 10s);
    EXPECT_EQ(m.outcome, Meeting::Outcome::Answered) << m.problem;
    EXPECT_EQ(m.greeting, "elevated");
}

// The key is the folder alone: another folder of the same user is another
// meeting point.
TEST_F(InstanceMeeting, AnotherDataFolderIsAnotherMeetingPoint) {
    const auto server = MeetingServer::serve(folder_, "user", heard_.sink());
    const std::filesystem::path other = folder_.parent_path() / "OTHER";
    std::filesystem::create_directories(other);
    EXPECT_NE(meeting_point_of(other), meeting_point_of(folder_));
    EXPECT_EQ(meet(other, [](const std::string&) { return std::string("show"); }, 500ms).outcome,
              Meeting::Outcome::NoAnswer);
}

}  // namespace
}  // namespace kavri::platform
