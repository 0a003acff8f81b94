// The process identity (platform/process_identity.h) on either system: it
// names a living process as "<pid>@<start>", the same each time it is
// asked, and names nothing once the process has ended. The proxy record
// relies on it to tell the client that wrote it from a later process that
// got its id.
#include "contract_fixture.h"

#include "platform/process_identity.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <fstream>
#include <thread>
#endif

using namespace kavri::platform;
using namespace kavri::contract;

TEST(ProcessIdentity, ThisProcessIsItsIdAtItsStartTheSameEachTime) {
    EXPECT_EQ(own_process_id(), own_pid());
    const std::string identity = own_process_identity();
    const std::string prefix = std::to_string(own_pid()) + "@";
    ASSERT_EQ(identity.rfind(prefix, 0), 0u) << identity;
    EXPECT_GT(identity.size(), prefix.size()) << identity;
    EXPECT_EQ(process_identity(own_pid()), identity);
    EXPECT_EQ(own_process_identity(), identity);
}

TEST(ProcessIdentity, AChildHasItsOwnUntilItEnds) {
    auto child = start_child_saying({"wait"}, "ready");
    const std::string identity = process_identity(child->pid());
    EXPECT_EQ(identity.rfind(std::to_string(child->pid()) + "@", 0), 0u) << identity;
    EXPECT_NE(identity, own_process_identity());
    EXPECT_EQ(process_identity(child->pid()), identity);

    child->force_termination();
    ASSERT_TRUE(child->wait_for_exit(kBound));
    // Ended, though this program still holds what it needs to reap it (a
    // handle on Windows): no identity.
    EXPECT_EQ(process_identity(child->pid()), "");
}

TEST(ProcessIdentity, NoProcessHasNone) {
    for (long pid : {unused_pid(), 0L, -4L}) EXPECT_EQ(process_identity(pid), "") << pid;
}

#ifndef _WIN32
// Only POSIX keeps an ended child as a zombie: it counts as gone.
TEST(ProcessIdentity, AZombieHasNone) {
    auto child = start_child_saying({"wait"}, "ready");
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    bool zombie = false;
    for (int i = 0; i < 3000 && !zombie; ++i) {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string stat;
        std::getline(in, stat);
        zombie = stat.find(") Z") != std::string::npos;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(zombie);
    EXPECT_EQ(process_identity(child->pid()), "");
    EXPECT_TRUE(child->wait_for_exit(kBound));
}
#endif
