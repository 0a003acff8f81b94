/*
 * Checks where log() sends a line: to the callback, or to the plain diagnostic output when the
 * callback is null or throws, and that replacing the callback takes full effect while another
 * thread is logging.
 */
#include "engine_fixture.h"

using namespace kavri;
using namespace kavri::test;

class EngineLog : public EngineTest {};

TEST_F(EngineLog, LinesCarryTheClockPrefixWithOrWithoutACallback) {
    engine().log("through the callback");
    engine().set_log_callback(nullptr);
    engine().log("to standard output");
    ASSERT_EQ(log_->lines().size(), 1u);
    EXPECT_TRUE(has_clock_prefix(log_->lines()[0]));
    EXPECT_EQ(message_of(log_->lines()[0]), "through the callback");
    const auto plain = plain_->lines();
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(has_clock_prefix(plain.back())) << plain.back();
    EXPECT_EQ(message_of(plain.back()), "to standard output");
}

TEST_F(EngineLog, AFailingCallbackNeverFailsTheEngine) {
    // The exception must stay inside log(), and the line must reach the plain output instead of
    // being lost.
    engine().set_log_callback([](const std::string&) { throw std::runtime_error("callback broke"); });
    EXPECT_NO_THROW(engine().log("still written"));
    EXPECT_EQ(message_of(plain_->lines().back()), "still written");
    EXPECT_TRUE(engine().stop_xray());
}

TEST_F(EngineLog, ReplacedCallbackIsNeverCalledAgain) {
    auto old_calls = std::make_shared<std::atomic<int>>(0);
    engine().set_log_callback([old_calls](const std::string&) { ++*old_calls; });
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) engine().log("from another thread");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The count is read right after this returns, so a call to the old callback that is still
    // under way must have finished by then; otherwise the two counts could differ.
    engine().set_log_callback([](const std::string&) {});
    const int at_switch = *old_calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    writer.join();
    EXPECT_GT(at_switch, 0);
    EXPECT_EQ(*old_calls, at_switch);
}
