// ChildProcess (platform/child_process.h) on either system: what goes in and
// comes out of the child's pipes, how it ends, and what its end reports.
#include "contract_fixture.h"

#include "platform/child_process.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

#include <optional>
#include <thread>

using namespace kavri::platform;
using namespace kavri::contract;
using namespace std::chrono_literals;

namespace {

// A configuration-like text well past any pipe buffer, with non-ASCII bytes.
std::string big_configuration() {
    std::string text = "{\"inbounds\": [";
    for (int i = 0; text.size() < (1u << 20) + 12345; ++i)
        text += "{\"tag\": \"socks-" + std::to_string(i) + "\", \"listen\": \"127.0.0.1\", \"note\": \"Привет\"}, ";
    return text + "{}]}";
}

}  // namespace

TEST(ChildProcess, InputReachesTheChildAndBothOutputsComeBackSeparately) {
    auto child = start_child({"echo"});
    child->write_input("one\ntwo\n");
    child->close_input();
    auto out = child->take_output();
    auto err = child->take_error();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(child->take_output(), nullptr);
    EXPECT_EQ(child->take_error(), nullptr);
    std::vector<std::string> err_lines;
    std::thread t([&] { err_lines = non_empty_lines(*err); });
    EXPECT_EQ(non_empty_lines(*out), (std::vector<std::string>{"out:one", "out:two"}));
    t.join();
    EXPECT_EQ(err_lines, (std::vector<std::string>{"err:one", "err:two"}));
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

TEST(ChildProcess, EveryLineEndConventionEndsALine) {
    auto child = start_child({"endings"});
    child->close_input();
    auto out = child->take_output();
    EXPECT_EQ(non_empty_lines(*out), (std::vector<std::string>{"a", "b", "c", "last-without-end"}));
}

TEST(ChildProcess, TheWholeConfigurationArrivesOnStandardInput) {
    const std::string config = big_configuration();
    auto child = start_child({"digest"});
    auto out = child->take_output();
    std::vector<std::string> lines;
    std::thread reader([&] { lines = non_empty_lines(*out); });
    child->write_input(config);
    child->close_input();
    reader.join();
    EXPECT_EQ(lines, std::vector<std::string>{digest_of(config)});
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

TEST(ChildProcess, StandardOutputAndErrorComeBackLineByLineAMegabyteEach) {
    const int kLines = 8800;  // 122 bytes a line: a little over 1 MB on each stream
    auto child = start_child({"spew", std::to_string(kLines)});
    child->close_input();
    auto out = child->take_output();
    auto err = child->take_error();
    ASSERT_TRUE(out && err);
    // Both are drained at once, as the engine's two readers do: a child
    // blocked on a full pipe would stall the other stream.
    std::vector<std::string> err_lines;
    std::thread err_reader([&] { err_lines = non_empty_lines(*err); });
    const std::vector<std::string> out_lines = non_empty_lines(*out);
    err_reader.join();
    ASSERT_EQ(out_lines.size(), static_cast<size_t>(kLines));
    ASSERT_EQ(err_lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(out_lines[i].rfind("out " + std::to_string(i) + " ", 0), 0u) << out_lines[i];
        ASSERT_EQ(err_lines[i].rfind("err " + std::to_string(i) + " ", 0), 0u) << err_lines[i];
        ASSERT_EQ(out_lines[i].size(), 120u);
        ASSERT_EQ(err_lines[i].size(), 120u);
    }
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

TEST(ChildProcess, AMissingProgramFailsWithTheSystemsReason) {
    ScratchFolder scratch;
    const auto missing = scratch.path() / "no-such-core" / program_name("xray");
    try {
        ChildProcess::start(missing, {"-config", "stdin:"});
        FAIL() << "started a missing program";
    } catch (const PlatformError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(program_name("xray")), std::string::npos) << text;
        EXPECT_TRUE(says_program_missing(text)) << text;
    }
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputFailsInsteadOfKillingUs) {
    if (under_wine()) GTEST_SKIP() << "Wine fails such a write only once the child has exited";
    auto child = start_child_saying({"close-input"}, "closed");
    const std::string big(1 << 20, 'x');
    EXPECT_THROW(child->write_input(big), PlatformError);
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

TEST(ChildProcess, WritingAfterClosingTheInputFails) {
    auto child = start_child({"wait-input"});
    child->close_input();
    EXPECT_THROW(child->write_input("late"), PlatformError);
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

TEST(ChildProcess, TerminationRequestEndsARunningChildWithinTheWait) {
    auto child = start_child({"wait"});
    auto out = child->take_output();
    std::string line;
    ASSERT_TRUE(out->read_line(line));
    EXPECT_EQ(line, "ready");
    EXPECT_FALSE(child->has_exited());
    child->request_termination();
    ASSERT_TRUE(child->wait_for_exit(kBound));
    EXPECT_TRUE(child->has_exited());
    // Its end closed the pipe: the reader sees the end of the stream.
    while (out->read_line(line)) EXPECT_TRUE(line.empty()) << line;
    // Ending an ended (and reaped) process again does nothing: the signal
    // must not reach whoever reuses the id.
    child->force_termination();
    child->request_termination();
}

TEST(ChildProcess, ForcedTerminationEndsAChildToo) {
    auto child = start_child_saying({"wait"}, "ready");
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(kBound));
}

// Our ends of a child's pipes must not leak into a later child: a leaked
// write end of the first child's input would keep it from ever seeing the end
// of its input, and a leaked output end would keep its reader from the end.
TEST(ChildProcess, ALaterChildHoldsNoneOfAnEarlierChildsPipes) {
    auto first = start_child({"wait-input"});
    auto first_out = first->take_output();
    auto second = start_child_saying({"wait"}, "ready");
    first->close_input();
    ASSERT_TRUE(first->wait_for_exit(kBound));
    std::string line;
    EXPECT_FALSE(first_out->read_line(line));
    second->force_termination();
    EXPECT_TRUE(second->wait_for_exit(kBound));
}

TEST(ChildProcess, ReadersOutliveTheProcessObject) {
    std::unique_ptr<PipeReader> out;
    {
        auto child = start_child({"digest"});
        child->write_input("abc");
        child->close_input();
        out = child->take_output();
    }
    EXPECT_EQ(non_empty_lines(*out), std::vector<std::string>{digest_of("abc")});
}

struct EndCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<int> exit_code;
    std::optional<int> signal;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnd, TheWaitOnAnotherThreadTellsHowItEnded) {
    const EndCase& c = GetParam();
    auto child = start_child(c.arguments);
    EXPECT_FALSE(child->exit_status().has_value());
    ExitStatus seen;
    std::thread waiter([&] { seen = child->wait_until_exit(); });
    child->close_input();  // the child waits for its input to end
    waiter.join();
    EXPECT_EQ(seen.exit_code, c.exit_code);
    EXPECT_EQ(seen.signal, c.signal);
    // Reaped by the wait: the status stays, and nothing of it is left.
    ASSERT_TRUE(child->exit_status().has_value());
    EXPECT_EQ(child->exit_status()->exit_code, c.exit_code);
    EXPECT_TRUE(leaves_nothing_behind(child->pid()));
}

std::vector<EndCase> end_cases() {
    std::vector<EndCase> cases{EndCase{"Success", {"exit", "0"}, 0, std::nullopt},
                               EndCase{"Failure", {"exit", "7"}, 7, std::nullopt}};
#ifndef _WIN32
    // Only POSIX ends a process by a signal.
    cases.push_back(EndCase{"Killed", {"kill-self"}, std::nullopt, SIGKILL});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildEnd, ::testing::ValuesIn(end_cases()),
                         [](const ::testing::TestParamInfo<EndCase>& end) { return std::string(end.param.name); });

TEST(ChildProcess, TerminationWhileAnotherThreadWaitsReachesTheChild) {
    auto child = start_child_saying({"wait"}, "ready");
    ExitStatus seen;
    std::thread waiter([&] { seen = child->wait_until_exit(); });
    std::this_thread::sleep_for(50ms);  // let the waiter block first
    child->request_termination();
    waiter.join();
#ifdef _WIN32
    EXPECT_TRUE(seen.exit_code.has_value());
#else
    EXPECT_EQ(seen.signal, SIGTERM);
#endif
}

#ifndef _WIN32
// Only POSIX has a termination request a child can ignore (SIGTERM); on
// Windows the request is TerminateProcess.
TEST(ChildProcess, ForcedEndWorksWhereTheRequestIsIgnored) {
    auto child = start_child_saying({"ignore-termination"}, "ready");
    child->request_termination();
    EXPECT_FALSE(child->wait_for_exit(300ms));
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(kBound));
}
#endif

#ifdef _WIN32
// Only Windows would open a console window for a console program.
TEST(ChildProcess, TheChildHasNoConsoleWindow) {
    auto child = start_child({"console"});
    child->close_input();
    auto out = child->take_output();
    EXPECT_EQ(non_empty_lines(*out), std::vector<std::string>{"window 0"});
}
#endif
