/*
 * Starts real sleep processes as children and checks how the process table lists and kills them,
 * with /proc as the independent witness. Process changes are not instant, so the tests poll /proc
 * for the state they need before asking the table. A killed child stays a zombie until
 * wait_for_exit reaps it, and one test depends on that order.
 */
#include "platform/child_process.h"
#include "platform/platform_error.h"
#include "platform/process_table.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kavri::platform;
using namespace std::chrono_literals;

namespace {

// The result points into the caller's vector, so that vector must outlive it; null means the pid
// isn't listed.
const ProcessEntry* find(const std::vector<ProcessEntry>& entries, long pid) {
    for (const auto& e : entries)
        if (e.pid == pid) return &e;
    return nullptr;
}

// A copy of sleep under a name of our choosing.
std::filesystem::path sleeper_named(const std::string& name) {
    const auto path = kavri::test::test_root() / name;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

long beyond_pid_max() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    // This value stands when the file can't be opened, since a failed stream leaves max untouched.
    // Linux hands out pids below pid_max, so with 32768 the result 32769 belongs to no process.
    long max = 4194304;
    in >> max;
    return max + 1;
}

}  // namespace

TEST(ProcessTable, ListsAChildUnderItsNamesWholeAndCut) {
    auto child = ChildProcess::start(sleeper_named("a-rather-long-Xray-name"), {"30"});
    // Until its exec is done the child still carries our name.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/comm");
        std::string comm;
        std::getline(in, comm);
        // The 15 bytes end at the X. After 500 tries of 10 ms, about 5 seconds, the loop gives up
        // and the checks below decide.
        if (comm == "a-rather-long-X") break;
        std::this_thread::sleep_for(10ms);
    }
    const auto entries = system_process_table()->list();
    const ProcessEntry* entry = find(entries, child->pid());
    ASSERT_NE(entry, nullptr);
    // comm is cut to 15 bytes; the executable name is whole.
    EXPECT_NE(std::find(entry->names.begin(), entry->names.end(), "a-rather-long-X"), entry->names.end());
    EXPECT_NE(std::find(entry->names.begin(), entry->names.end(), "a-rather-long-Xray-name"), entry->names.end());
    child->force_termination();
    child->wait_for_exit(5s);
}

TEST(ProcessTable, KillEndsTheProcessWithoutWaiting) {
    auto child = ChildProcess::start("/bin/sleep", {"30"});
    system_process_table()->kill(child->pid());
    EXPECT_TRUE(child->wait_for_exit(30s));
}

TEST(ProcessTable, ZombiesAndVanishedProcessesAreAccessErrors) {
    auto child = ChildProcess::start("/bin/sleep", {"30"});
    auto table = system_process_table();
    table->kill(child->pid());
    // Not reaped yet: a zombie until the ChildProcess waits for it.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // In stat the state letter follows the name's closing parenthesis; Z is a zombie.
        if (stat.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    // The system's own kill succeeds on a zombie, so the table has to notice the state to throw
    // here.
    EXPECT_THROW(table->kill(child->pid()), ProcessAccessError);
    EXPECT_TRUE(child->wait_for_exit(30s));
    EXPECT_THROW(table->kill(beyond_pid_max()), ProcessAccessError);
}
