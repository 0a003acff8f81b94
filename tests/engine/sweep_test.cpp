/*
 * Checks how the engine ends processes left over from earlier runs, which it finds by having
 * "xray" in their name. The targets are copies of /bin/sleep under such names, so the sweep meets
 * real entries in the process list, and the helpers wait until the kernel shows the needed state
 * before the sweep looks. StrayCoreSweep calls the sweep directly and reads its log lines and
 * events; StartUpSweep goes through sweep_at_start_up, which may also switch off a proxy that
 * pointed at an ended core. The tests expecting "none found" hold only while no other visible
 * process has such a name.
 */
#include "engine_fixture.h"
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/platform_error.h"
#include "support/gsettings_readback.h"
#include "support/test_environment.h"

#include <filesystem>
#include <fstream>

using namespace kavri;
using namespace kavri::test;
using namespace std::chrono_literals;

namespace {

// The process name comes from the file's name, so copying the program is enough to rename it. It
// sleeps 60 seconds, longer than the 30 the tests wait, so an exit seen in that time is the
// sweep's work.
std::unique_ptr<platform::ChildProcess> sleeper_named(const std::string& name) {
    const auto path = test_root() / name;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    auto child = platform::ChildProcess::start(path, {"60"});
    // Until its exec is done the child still carries our name; a sweep
    // is a snapshot of names, so wait for the new one to show.
    const std::string comm_file = "/proc/" + std::to_string(child->pid()) + "/comm";
    // Looks for up to 5 seconds. If the name never shows, the child is returned all the same and
    // the test's own checks decide.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(comm_file);
        std::string comm;
        std::getline(in, comm);
        // Linux keeps at most 15 characters of the name here. "MyXRAYHelper" has 12 and is
        // compared whole; a longer name is compared by its first 15.
        if (comm == name.substr(0, 15)) break;
        std::this_thread::sleep_for(10ms);
    }
    return child;
}

// Whether process `pid` (killed, never reaped) has become a zombie; the
// kill takes effect when the kernel gets to it.
bool becomes_zombie(long pid) {
    const std::string stat_file = "/proc/" + std::to_string(pid) + "/stat";
    // Up to 30 seconds. A file that can't be read leaves the string empty, which counts as "not
    // yet".
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(stat_file);
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) S ...": the state follows the last ')'.
        const auto close = stat.rfind(')');
        // For "42 (xray-old) Z 1" the last ')' is at index 12 and the state at 14. Searching from
        // the end matters because the name may itself contain ')'; the size check covers a line
        // cut short.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A process list that can't be read at all.
class UnreadableProcessTable final : public platform::ProcessTable {
public:
    // Fails before there is any entry to look at, so the sweep has nothing to kill.
    std::vector<platform::ProcessEntry> list() override { throw platform::PlatformError("can't read /proc: denied"); }
    void kill(long) override {}
};

}  // namespace

// No staged core is needed, as the processes to be found are the tests' own.
class StrayCoreSweep : public EngineTest {};

TEST_F(StrayCoreSweep, EndsEveryProcessNamingXrayInAnyCaseAndNothingElse) {
    auto core = sleeper_named("xray");
    auto other = sleeper_named("MyXRAYHelper");
    auto bystander = sleeper_named("sleeper");
    engine().kill_existing_xray_processes();
    EXPECT_TRUE(core->wait_for_exit(30s));
    EXPECT_TRUE(other->wait_for_exit(30s));
    EXPECT_FALSE(bystander->has_exited());
    EXPECT_EQ(plain_->count_containing("Killing existing Xray process: " + std::to_string(core->pid())), 1u);
    EXPECT_EQ(plain_->count_containing("Killing existing Xray process: " + std::to_string(other->pid())), 1u);
    EXPECT_EQ(plain_->count_containing("Killed existing Xray processes"), 1u);

    // Both targets have ended and the bystander's name doesn't match, so this sweep must find
    // nothing and leave the count of xray_processes_killed at one.
    engine().kill_existing_xray_processes();
    EXPECT_EQ(plain_->count_containing("No existing Xray processes found"), 1u);
    bystander->force_termination();

    EXPECT_EQ(events_.count("xray_processes_killed"), 1u);
    EXPECT_EQ(events_.first("xray_processes_killed")["killed"], true);
    EXPECT_EQ(events_.count("xray_processes_none_found"), 1u);
}

TEST_F(StrayCoreSweep, NothingToEndIsReportedAsSuch) {
    engine().kill_existing_xray_processes();
    // The whole list is compared, so any additional line would fail the test too.
    EXPECT_EQ(plain_->lines(), (std::vector<std::string>{"No existing Xray processes found"}));
    EXPECT_EQ(events_.count("xray_processes_none_found"), 1u);
    EXPECT_EQ(events_.count("xray_processes_killed"), 0u);
}

TEST_F(StrayCoreSweep, AZombieIsSkippedAndTheWalkGoesOn) {
    auto zombie = sleeper_named("xray-old");
    // Killed through the process table and not through its own handle, so nobody collects its exit
    // status and the entry stays in the list under its name.
    platform::system_process_table()->kill(zombie->pid());  // not reaped: stays a zombie
    ASSERT_TRUE(becomes_zombie(zombie->pid()));
    // The sweep has to get past the dead entry to reach this one; stopping at the zombie would
    // leave it running.
    auto live = sleeper_named("xray-new");
    engine().kill_existing_xray_processes();
    EXPECT_TRUE(live->wait_for_exit(30s));
    EXPECT_EQ(plain_->count_containing("Killed existing Xray processes"), 1u);
    EXPECT_EQ(events_.count("xray_processes_killed"), 1u);
}

TEST_F(StrayCoreSweep, UnreadableProcessListEndsTheSweepWithItsLine) {
    EngineFacilities f = facilities();
    f.process_table = std::make_shared<UnreadableProcessTable>();
    make_engine(std::move(f));
    engine().kill_existing_xray_processes();
    // The error's text is put behind the sweep's own prefix, and the exception doesn't reach the
    // caller. A list that can't be read is not an empty one, so "none found" must not be recorded.
    EXPECT_EQ(plain_->lines(), (std::vector<std::string>{"Error killing existing Xray processes: can't read /proc: denied"}));
    EXPECT_EQ(events_.count("xray_processes_none_found"), 0u);
}

// The construction's sweep after an unclean end: a core of the earlier run
// is still there, and the proxy may still point at it.
struct LeftProxy {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    bool stray_core;     // a core of the earlier run still runs
    const char* host;  // what the proxy names, switched on
    int port;
    bool switched_off;
};

// GoogleTest finds this by the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const LeftProxy& c, std::ostream* os) { *os << c.name; }

class StartUpSweep : public StrayCoreSweep, public ::testing::WithParamInterface<LeftProxy> {};

TEST_P(StartUpSweep, SwitchesOffAProxyNamingTheEndedCoresPort) {
    const LeftProxy& c = GetParam();
    std::unique_ptr<platform::ChildProcess> stray;
    // Left null when the case has no stray core; the wait below is then skipped.
    if (c.stray_core) stray = sleeper_named("xray");
    {
        // The block ends the key's life before the sweep opens the settings for itself.
        auto key = platform::system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server(c.host, c.port);
    }

    engine().sweep_at_start_up();

    if (stray) {
        EXPECT_TRUE(stray->wait_for_exit(30s));
    }
    EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), c.switched_off ? "'none'" : "'manual'");
    EXPECT_EQ(events_.count("orphaned_core_proxy_disabled"), c.switched_off ? 1u : 0u);
    if (c.switched_off) {
        EXPECT_EQ(events_.first("orphaned_core_proxy_disabled")["proxy_value"],
                  std::string(c.host) + ":" + std::to_string(c.port));
    }
}

// The proxy is switched off only when a core was ended and host and port both fit. Each of the
// last three rows breaks one of these against the first row: the port, the host, or the core.
INSTANTIATE_TEST_SUITE_P(
    Left, StartUpSweep,
    ::testing::Values(LeftProxy{"OurRangePort", true, "127.0.0.1", 8085, true},
                      LeftProxy{"OurRandomPort", true, "127.0.0.1", 23456, true},
                      LeftProxy{"SomeoneElsesPort", true, "127.0.0.1", 3128, false},
                      LeftProxy{"AnotherHost", true, "127.0.0.2", 8085, false},
                      LeftProxy{"NoCoreWasEnded", false, "127.0.0.1", 8085, false}),
    [](const auto& info) { return std::string(info.param.name); });
