// The elevated relaunch on Linux, through a stand-in pkexec on PATH that
// answers the way the real one does: it exits 126 when the user dismisses
// the prompt, 127 when authentication fails, and becomes the program when
// authorised.
#include "platform/privileges.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using kavri::testing::read_file;
using kavri::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Puts a fresh folder at the front of PATH, so a script installed there as pkexec is found before
// a real one. The old PATH is kept and put back in TearDown, because the environment belongs to
// the whole test process.
class ElevatedLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kavri-pkexec-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so pattern holds the real folder name
        // only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        ::setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }
    // A pkexec that records its arguments and its pid, then does `then`.
    void install_pkexec(const std::string& then) {
        const fs::path script = dir / "pkexec";
        // One argument goes on each line, so an argument with a space, such as "--x y", still
        // shows as one. $$ is the shell's pid, which stays the same if `then` execs another
        // program.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\necho $$ > '" +
                               (dir / "pid").string() + "'\n" + then + "\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string recorded_args() const { return read_file(dir / "args"); }

    fs::path dir;
    std::string saved_path;
};

TEST_F(ElevatedLaunch, RefusedOrFailedAuthorisationIsAFailure) {
    for (const char* code : {"126", "127", "1"}) {
        SCOPED_TRACE(code);
        install_pkexec(std::string("exit ") + code);
        EXPECT_FALSE(kavri::platform::system_privileges()->launch_elevated(
            "/opt/kavri/kavrivpn", {"/opt/kavri/kavrivpn", "-style", "Fusion", "--x y"}));
        // The first element of the argument list is the program's own name and is not passed on:
        // the path given separately comes first, then the list from its second element.
        EXPECT_EQ(recorded_args(), "/opt/kavri/kavrivpn\n-style\nFusion\n--x y\n");
    }
}

TEST_F(ElevatedLaunch, AuthorisedLaunchRunsTheProgramWithEveryArgument) {
    install_pkexec("exec \"$@\"");
    const std::string sleep_path = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    EXPECT_TRUE(kavri::platform::system_privileges()->launch_elevated(sleep_path, {"/own/path", "300"}));
    EXPECT_EQ(recorded_args(), sleep_path + "\n300\n");
    // The script execs sleep, so the pid it wrote is now sleep's. Reading comm with no wait relies
    // on the launch returning after that exec, yet long before the 300 seconds are up.
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir / "pid")));
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
    ::kill(pid, SIGKILL);
}

TEST_F(ElevatedLaunch, WithoutPkexecTheLaunchIsRefused) {
    ::setenv("PATH", dir.c_str(), 1);
    // PATH holds only the empty folder here, so a pkexec installed on the system can't be picked
    // up.
    EXPECT_FALSE(kavri::platform::system_privileges()->launch_elevated("/opt/kavri/kavrivpn", {"/opt/kavri/kavrivpn"}));
}

}  // namespace
