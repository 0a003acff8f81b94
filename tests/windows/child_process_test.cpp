#include "platform/child_process.h"
#include "platform/platform_error.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kavri::platform;
using namespace std::chrono_literals;
using kavri::wintest::test_child_program;

namespace {

// Generous: only a broken stop or a hung child ever waits this long.
constexpr auto kExitWait = 60s;

std::unique_ptr<ChildProcess> child(const std::vector<std::string>& arguments) {
    return ChildProcess::start(test_child_program(), arguments);
}

std::vector<std::string> all_lines(PipeReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.read_line(line))
        if (!line.empty()) lines.push_back(line);  // "\r\n" may come as a line and an empty one
    return lines;
}


// A configuration-like text well past any pipe buffer, with non-ASCII bytes.
std::string big_configuration() {
    std::string text = "{\"inbounds\": [";
    for (int i = 0; text.size() < (1u << 20) + 12345; ++i)
        text += "{\"tag\": \"socks-" + std::to_string(i) + "\", \"listen\": \"127.0.0.1\", \"note\": \"Привет\"}, ";
    return text + "{}]}";
}

}  // namespace

TEST(ChildProcess, TheWholeConfigurationArrivesOnStandardInput) {
    const std::string config = big_configuration();
    auto c = child({"digest"});
    auto out = c->take_output();
    std::vector<std::string> lines;
    std::thread reader([&] { lines = all_lines(*out); });
    c->write_input(config);
    c->close_input();
    reader.join();
    EXPECT_EQ(lines, std::vector<std::string>{kavri::wintest::digest_of(config)});
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
}

TEST(ChildProcess, StandardOutputAndErrorComeBackLineByLineAMegabyteEach) {
    const int kLines = 8800;  // 122 bytes a line: a little over 1 MB on each stream
    auto c = child({"spew", std::to_string(kLines)});
    c->close_input();
    auto out = c->take_output();
    auto err = c->take_error();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(c->take_output(), nullptr);
    EXPECT_EQ(c->take_error(), nullptr);
    // Both are drained at once, as the engine's two readers do: a child
    // blocked on a full pipe would stall the other stream.
    std::vector<std::string> err_lines;
    std::thread err_reader([&] { err_lines = all_lines(*err); });
    const std::vector<std::string> out_lines = all_lines(*out);
    err_reader.join();
    ASSERT_EQ(out_lines.size(), static_cast<size_t>(kLines));
    ASSERT_EQ(err_lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(out_lines[i].rfind("out " + std::to_string(i) + " ", 0), 0u) << out_lines[i];
        ASSERT_EQ(err_lines[i].rfind("err " + std::to_string(i) + " ", 0), 0u) << err_lines[i];
        ASSERT_EQ(out_lines[i].size(), 120u);
        ASSERT_EQ(err_lines[i].size(), 120u);
    }
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
}

TEST(ChildProcess, TheChildHasNoConsoleWindow) {
    auto c = child({"console"});
    c->close_input();
    auto out = c->take_output();
    EXPECT_EQ(all_lines(*out), std::vector<std::string>{"window 0"});
}

TEST(ChildProcess, StopEndsARunningChildWithinTheWait) {
    auto c = child({"wait"});
    auto out = c->take_output();
    std::string line;
    ASSERT_TRUE(out->read_line(line));
    EXPECT_EQ(line, "ready");
    EXPECT_FALSE(c->has_exited());
    c->request_termination();
    ASSERT_TRUE(c->wait_for_exit(kExitWait));
    EXPECT_TRUE(c->has_exited());
    // Its end closed the pipe: the reader sees the end of the stream.
    while (out->read_line(line)) EXPECT_TRUE(line.empty()) << line;
    // Ending an ended process again does nothing.
    c->force_termination();
    c->request_termination();
}

TEST(ChildProcess, ForcedTerminationEndsAChildToo) {
    auto c = kavri::wintest::start_waiting_child(test_child_program());
    c->force_termination();
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
}

// Our ends of a child's pipes must not leak into a later child: a leaked
// write end of the first child's input would keep it from ever seeing the end
// of its input, and a leaked output end would keep its reader from the end.
TEST(ChildProcess, ALaterChildHoldsNoneOfAnEarlierChildsPipes) {
    auto first = child({"wait-input"});
    auto first_out = first->take_output();
    auto second = kavri::wintest::start_waiting_child(test_child_program());
    first->close_input();
    ASSERT_TRUE(first->wait_for_exit(kExitWait));
    std::string line;
    EXPECT_FALSE(first_out->read_line(line));
    second->force_termination();
    EXPECT_TRUE(second->wait_for_exit(kExitWait));
}

TEST(ChildProcess, ReadersOutliveTheProcessObject) {
    std::unique_ptr<PipeReader> out;
    {
        auto c = child({"digest"});
        c->write_input("abc");
        c->close_input();
        out = c->take_output();
    }
    EXPECT_EQ(all_lines(*out), std::vector<std::string>{kavri::wintest::digest_of("abc")});
}

TEST(ChildProcess, AMissingProgramFailsWithTheSystemsReason) {
    try {
        ChildProcess::start(kavri::wintest::own_folder() / "no-such-core" / "xray.exe", {"-config", "stdin:"});
        FAIL() << "started a missing program";
    } catch (const PlatformError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("xray.exe"), std::string::npos) << text;
        EXPECT_TRUE(text.find("(code 2)") != std::string::npos || text.find("(code 3)") != std::string::npos) << text;
    }
}

TEST(ChildProcess, WritingAfterClosingTheInputFails) {
    auto c = child({"wait-input"});
    c->close_input();
    EXPECT_THROW(c->write_input("late"), PlatformError);
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
}
