// ProcessTable (platform/process_table.h) on either system: the list names
// this process and a child under the names the system keeps, and ending a
// process by id.
#include "contract_fixture.h"

#include "platform/platform_error.h"
#include "platform/privileges.h"
#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace kavri::platform;
using namespace kavri::contract;
using namespace std::chrono_literals;

namespace {

const ProcessEntry* find(const std::vector<ProcessEntry>& entries, long pid) {
    for (const auto& e : entries)
        if (e.pid == pid) return &e;
    return nullptr;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Named like a core, and longer than the 15 bytes Linux keeps of a name.
TEST(ProcessTable, ListsThisProcessAndAChildUnderTheirNames) {
    ScratchFolder scratch;
    const auto renamed = scratch.path() / program_name("a-rather-long-Xray-name");
    std::filesystem::copy_file(test_child_program(), renamed);
    auto child = start_child_saying({"wait"}, "ready");
    auto renamed_child = ChildProcess::start(renamed, {"wait"});
    {
        auto out = renamed_child->take_output();
        std::string line;
        ASSERT_TRUE(out->read_line(line));
        ASSERT_EQ(line, "ready");
    }

    const auto entries = system_process_table()->list();
    const ProcessEntry* self = find(entries, own_pid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(sorted(self->names), sorted(listed_names(std::filesystem::u8path(own_executable_path()))));
    const ProcessEntry* entry = find(entries, renamed_child->pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(sorted(entry->names), sorted(listed_names(renamed)));
    const ProcessEntry* plain = find(entries, child->pid());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(sorted(plain->names), sorted(listed_names(test_child_program())));

    for (auto* c : {child.get(), renamed_child.get()}) {
        c->force_termination();
        EXPECT_TRUE(c->wait_for_exit(kBound));
    }
}

TEST(ProcessTable, KillEndsTheProcessWithoutWaitingAndItDropsOffTheList) {
    auto child = start_child_saying({"wait"}, "ready");
    system_process_table()->kill(child->pid());
    EXPECT_TRUE(child->wait_for_exit(kBound));
    EXPECT_EQ(find(system_process_table()->list(), child->pid()), nullptr);
}

TEST(ProcessTable, KillingAProcessThatIsNotThereIsAnAccessError) {
    EXPECT_THROW(system_process_table()->kill(unused_pid()), ProcessAccessError);
}

#ifndef _WIN32
// Only POSIX keeps an ended child as a zombie until it is reaped: neither
// listed as a process to end nor endable.
TEST(ProcessTable, AZombieIsAnAccessError) {
    auto child = start_child_saying({"wait"}, "ready");
    auto table = system_process_table();
    table->kill(child->pid());
    // Not reaped yet: a zombie until the ChildProcess waits for it.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string stat;
        std::getline(in, stat);
        if (stat.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_THROW(table->kill(child->pid()), ProcessAccessError);
    EXPECT_TRUE(child->wait_for_exit(kBound));
}
#endif
