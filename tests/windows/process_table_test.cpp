/*
 * Compares the system's process list with processes the test knows: itself and children it starts.
 * Each child is found by its process id, so other programs running at the time don't matter.
 * Children are ended and waited for before a test finishes.
 */
#include "platform/child_process.h"
#include "platform/platform_error.h"
#include "platform/process_table.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kavri::platform;
using namespace std::chrono_literals;

namespace {

constexpr auto kExitWait = 60s;

// The result points into the caller's vector and is valid only as long as that vector; null means
// the id isn't listed.
const ProcessEntry* find(const std::vector<ProcessEntry>& entries, long pid) {
    for (const auto& e : entries)
        if (e.pid == pid) return &e;
    return nullptr;
}

}  // namespace

TEST(ProcessTable, ListsThisProcessAndAChildUnderTheirExecutableNames) {
    kavri::wintest::ScratchFolder scratch;
    // Mixed case on purpose: the list must give the name as it is on disk, not folded.
    const auto renamed = scratch.path() / "kavri-Renamed-Child.exe";
    std::filesystem::copy_file(kavri::wintest::test_child_program(), renamed);
    auto c = kavri::wintest::start_waiting_child(renamed);

    const auto entries = system_process_table()->list();
    const ProcessEntry* self = find(entries, static_cast<long>(GetCurrentProcessId()));
    ASSERT_NE(self, nullptr);
    // Tied to the file name of this test program; renaming the build target means changing it
    // here.
    EXPECT_EQ(self->names, std::vector<std::string>{"kavri_windows_platform_tests.exe"});
    const ProcessEntry* entry = find(entries, c->pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->names, std::vector<std::string>{"kavri-Renamed-Child.exe"});

    c->force_termination();
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
}

TEST(ProcessTable, KillEndsTheProcessAndItDropsOffTheList) {
    auto c = kavri::wintest::start_waiting_child(kavri::wintest::test_child_program());
    system_process_table()->kill(c->pid());
    // Termination completes asynchronously, so the exit is awaited before the list is read again.
    EXPECT_TRUE(c->wait_for_exit(kExitWait));
    // The list is a temporary, so the pointer is only compared with null and never kept.
    EXPECT_EQ(find(system_process_table()->list(), c->pid()), nullptr);
}

TEST(ProcessTable, KillingAProcessThatIsNotThereIsAnAccessError) {
    // Process ids are multiples of 4; this one is never handed out.
    EXPECT_THROW(system_process_table()->kill(0x7ffffffd), ProcessAccessError);
}
