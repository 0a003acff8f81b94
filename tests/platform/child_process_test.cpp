/*
 * Runs ChildProcess against real programs, mostly short /bin/sh scripts, to check its pipes, its
 * ways of ending a child and the status it reports. Output is read through PipeReader objects
 * taken from the process object, which itself keeps the input, the signals and the wait. Scripts
 * that read their input run until close_input(), so a test can hold a child alive and let it
 * finish when it chooses. Where two streams are read at once, or a wait must overlap another call,
 * a second thread is used.
 */
#include "platform/child_process.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

using namespace kavri::platform;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<ChildProcess> shell(const std::string& script) {
    return ChildProcess::start("/bin/sh", {"-c", script});
}

// read_line() returns false at the end of the stream, so this blocks until the writing end of the
// pipe is closed.
std::vector<std::string> all_lines(PipeReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.read_line(line)) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ChildProcess, InputReachesTheChildAndBothOutputsComeBackSeparately) {
    auto child = shell("while read l; do echo \"out:$l\"; echo \"err:$l\" >&2; done");
    child->write_input("one\ntwo\n");
    // Ends the script's read loop. Without it the child would keep its outputs open and both
    // readers below would wait forever.
    child->close_input();
    auto out = child->take_output();
    auto err = child->take_error();
    ASSERT_TRUE(out && err);
    // Each stream is handed over once; a second request gives null.
    EXPECT_EQ(child->take_output(), nullptr);
    std::vector<std::string> err_lines;
    // Both pipes are drained at the same time, so the child can't get stuck on a full one while
    // the test reads the other. err_lines is looked at after the join.
    std::thread t([&] { err_lines = all_lines(*err); });
    EXPECT_EQ(all_lines(*out), (std::vector<std::string>{"out:one", "out:two"}));
    t.join();
    EXPECT_EQ(err_lines, (std::vector<std::string>{"err:one", "err:two"}));
    EXPECT_TRUE(child->wait_for_exit(30s));
}

TEST(ChildProcess, EveryLineEndConventionEndsALine) {
    auto child = shell("printf 'a\\r\\nb\\rc\\nlast-without-end'");
    child->close_input();
    auto out = child->take_output();
    // Empty lines are dropped, so the test accepts "\r\n" read as one line end or as two with an
    // empty line between them.
    std::vector<std::string> non_empty;
    for (auto& l : all_lines(*out))
        if (!l.empty()) non_empty.push_back(l);
    EXPECT_EQ(non_empty, (std::vector<std::string>{"a", "b", "c", "last-without-end"}));
}

TEST(ChildProcess, MissingProgramFailsWithTheSystemsReason) {
    try {
        ChildProcess::start("./definitely/not/here/xray", {"-config", "stdin:"});
        FAIL() << "started a missing program";
    } catch (const PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputFailsInsteadOfKillingUs) {
    // The sleep keeps the child alive, so it is the closed input that makes the write fail and not
    // the child's end.
    auto child = shell("exec 0<&-; sleep 5");
    std::this_thread::sleep_for(200ms);
    // 1 << 20 is 1,048,576 bytes, more than the 65,536 a Linux pipe holds by default, so the write
    // can't finish into the buffer alone.
    const std::string big(1 << 20, 'x');
    EXPECT_THROW(child->write_input(big), PlatformError);
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(30s));
}

TEST(ChildProcess, TerminationRequestEndsAWillingChild) {
    auto child = ChildProcess::start("/bin/sleep", {"30"});
    EXPECT_FALSE(child->has_exited());
    child->request_termination();
    EXPECT_TRUE(child->wait_for_exit(30s));
    EXPECT_TRUE(child->has_exited());
    // Once reaped, signalling again must not reach whoever reuses the pid.
    child->force_termination();
}

TEST(ChildProcess, ForcedEndWorksWhereTheRequestIsIgnored) {
    auto child = shell("trap '' TERM; echo ready; sleep 30 & wait");
    auto out = child->take_output();
    std::string line;
    // The script prints its line after setting the trap, so once it is read the termination
    // request is sure to be ignored.
    ASSERT_TRUE(out->read_line(line));
    child->request_termination();
    EXPECT_FALSE(child->wait_for_exit(300ms));
    child->force_termination();
    EXPECT_TRUE(child->wait_for_exit(30s));
}

TEST(ChildProcess, ReadersOutliveTheProcessObject) {
    std::unique_ptr<PipeReader> out;
    {
        auto child = shell("echo hello");
        child->close_input();
        // The reader leaves the scope in which the process object dies, so it must own its end of
        // the pipe.
        out = child->take_output();
    }
    std::string line;
    ASSERT_TRUE(out->read_line(line));
    EXPECT_EQ(line, "hello");
    EXPECT_FALSE(out->read_line(line));
}

struct EndCase {
    const char* name;
    const char* script;
    // Each case sets one of the two: an exit code for a child that returned, a signal for one that
    // was killed.
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// GoogleTest finds this through the argument's namespace and shows the case's name in place of its
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnd, TheWaitOnAnotherThreadTellsHowItEnded) {
    const EndCase& c = GetParam();
    auto child = shell(c.script);
    // The script is still blocked in cat, because its input is open, so there can be no status
    // yet.
    EXPECT_FALSE(child->exit_status().has_value());
    ExitStatus seen;
    std::thread waiter([&] { seen = child->wait_until_exit(); });
    child->close_input();  // the scripts wait for their input to end
    waiter.join();
    EXPECT_EQ(seen.exit_code, c.exit_code);
    EXPECT_EQ(seen.signal, c.signal);
    // Reaped by the wait: the status stays, and no zombie is left.
    ASSERT_TRUE(child->exit_status().has_value());
    EXPECT_EQ(child->exit_status()->exit_code, c.exit_code);
    // A zombie keeps its /proc entry until it is reaped, so a missing entry shows that the wait
    // collected it.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child->pid())));
}

// In the last script $$ is the shell's own pid, so the signal ends the very process that was
// started.
INSTANTIATE_TEST_SUITE_P(Ends, ChildEnd,
                         ::testing::Values(EndCase{"Success", "cat >/dev/null; exit 0", 0, std::nullopt},
                                           EndCase{"Failure", "cat >/dev/null; exit 7", 7, std::nullopt},
                                           EndCase{"Killed", "cat >/dev/null; kill -9 $$", std::nullopt, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, TerminationWhileAnotherThreadWaitsReachesTheChild) {
    auto child = ChildProcess::start("/bin/sleep", {"30"});
    ExitStatus seen;
    std::thread waiter([&] { seen = child->wait_until_exit(); });
    std::this_thread::sleep_for(50ms);  // let the waiter block first
    // If the wait held a lock that this call needs, the sleep would run its 30 seconds and end
    // with code 0 instead of SIGTERM.
    child->request_termination();
    waiter.join();
    EXPECT_EQ(seen.signal, SIGTERM);
}
