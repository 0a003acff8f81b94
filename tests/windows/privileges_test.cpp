/*
 * Holds the platform's quoting, administrator check, elevated launch and own path against what
 * Windows itself reports. The same awkward argument lists go two ways: through CommandLineToArgvW
 * in this process, and through a launched child that writes down the arguments it saw. Comparing
 * both with the original lists covers the quoting alone and then the whole hand-over.
 */
#include "platform/command_line.h"
#include "platform/privileges.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kavri::platform;
using namespace std::chrono_literals;

namespace {

// Arguments that break naive quoting.
const std::vector<std::vector<std::string>> kTrickyArgumentLists = {
    {"C:\\Program Files\\KAVRI VPN\\kavrivpn.exe"},
    {"plain", "two words", "  leading and trailing  "},
    {"say \"hi\"", "\"", "\"\"", "a\"b\"c"},
    {"trailing\\", "C:\\dir with space\\", "two\\\\", "\\"},
    {"back\\\"quote", "a\\\\\"b", "\\\\server\\share\\"},
    {"", "empty above", ""},
    {"tab\there", "Привет мир", "--flag=value with \"quotes\" and \\"},
};

// How a program started with `parameters` after its own path sees its arguments.
std::vector<std::string> split_like_windows(const std::string& parameters) {
    // A plain program name goes in front because the first word is parsed by simpler rules,
    // without backslash escapes. The loop starts at 1 to drop it again.
    const std::wstring line = L"program.exe " + win::widen(parameters);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    // The pointers and their strings are one block, released with a single LocalFree after the
    // copies are made.
    LocalFree(argv);
    return out;
}

// A file that doesn't exist yet reads as empty, which the polling in the launch test relies on.
// Binary mode keeps line ends as written.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The format the test child records in. Brackets keep empty arguments and outer spaces visible: an
// empty string and " a" become "[]" and "[ a]", each on its own line.
std::string as_recorded(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "]\n";
    return text;
}

}  // namespace

TEST(CommandLine, CommandLineToArgvWSplitsTheQuotedTextBackIntoTheArguments) {
    for (const auto& args : kTrickyArgumentLists)
        EXPECT_EQ(split_like_windows(join_windows_command_line(args)), args) << join_windows_command_line(args);
}

TEST(Privileges, TheAdministratorCheckAgreesWithTheTokensGroupMembership) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the SID of the local Administrators group, S-1-5-32-544, from its two subauthorities.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &administrators));
    BOOL member = FALSE;
    // A null token means the caller's own. Only an enabled membership counts, so an administrator
    // running without elevation is expected to read as false.
    ASSERT_TRUE(CheckTokenMembership(nullptr, administrators, &member));
    FreeSid(administrators);
    EXPECT_EQ(system_privileges()->is_admin(), member != FALSE);
}

// The elevated relaunch really starts the program (Wine doesn't prompt), and
// the program's C runtime sees exactly the arguments it was given.
TEST(Privileges, TheElevatedLaunchHandsEveryArgumentOverWhole) {
    kavri::wintest::ScratchFolder scratch;
    int n = 0;
    for (const auto& tricky : kTrickyArgumentLists) {
        // A new file for each list, so the record of an earlier launch can't be taken for this
        // one.
        const auto record = scratch.path() / ("args-" + std::to_string(n++) + ".txt");
        std::vector<std::string> command_line{"args", record.u8string()};
        // The child takes the first two arguments as its mode and the record's path; the tricky
        // ones follow and are what it records.
        command_line.insert(command_line.end(), tricky.begin(), tricky.end());
        ASSERT_TRUE(system_privileges()->launch_elevated(kavri::wintest::test_child_program().u8string(),
                                                         command_line));
        // The launch doesn't wait for the program; its record appears when it is done.
        std::string text;
        // Polls for up to 3000 times 20 ms, a minute. Each list has at least one argument, so a
        // finished record is never empty.
        for (int i = 0; i < 3000 && (text = read_file(record)).empty(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(text, as_recorded(tricky));
    }
}

TEST(Privileges, OwnExecutablePathNamesThisTestProgram) {
    // The path is UTF-8 text; u8path keeps characters outside the ANSI code page intact.
    const std::filesystem::path own = std::filesystem::u8path(own_executable_path());
    EXPECT_EQ(own.parent_path(), kavri::wintest::own_folder());
    EXPECT_EQ(own.extension(), ".exe");
    EXPECT_TRUE(std::filesystem::exists(own));
}
