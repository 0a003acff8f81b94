// The diagnostic lines of a GUI-subsystem program (kavri_console_writer.exe,
// as the client is built) where its output leads: a pipe or a file gets the
// UTF-8 bytes exactly; started with neither and no console to attach to, it
// opens none. (Started from a console: console_test.sh.)
#include "platform/child_process.h"
#include "win_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using kavri::wintest::own_folder;
using kavri::wintest::ScratchFolder;
using kavri::wintest::win_error;

namespace {

const std::string kLine = "Подключено: сервер «Москва» ✓";
const std::string kSecondLine = "System proxy set to 127.0.0.1:8080";

std::filesystem::path writer() { return own_folder() / L"kavri_console_writer.exe"; }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the writer with `flags` and the given standard output (none: no
// handles at all), waits for it, returns its exit status.
DWORD run_writer(const std::wstring& arguments, DWORD flags, HANDLE output) {
    std::wstring command_line = L"\"" + writer().wstring() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = output;
        si.hStdError = output;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, output != nullptr, flags, nullptr, nullptr, &si,
                        &pi)) {
        ADD_FAILURE() << "CreateProcessW: " << win_error(GetLastError());
        return 99;
    }
    CloseHandle(pi.hThread);
    DWORD code = 98;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

std::wstring quoted(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return L"\"" + wide + L"\"";
}

}  // namespace

TEST(ConsoleOutput, APipeGetsTheLinesAsUtf8) {
    auto child = kavri::platform::ChildProcess::start(writer(), {kLine, kSecondLine});
    child->close_input();
    auto out = child->take_output();
    std::vector<std::string> lines;
    std::string line;
    while (out->read_line(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{kLine, kSecondLine}));
    EXPECT_TRUE(child->wait_for_exit(std::chrono::seconds(60)));
}

TEST(ConsoleOutput, AFileGetsTheBytesExactly) {
    ScratchFolder scratch;
    const auto log = scratch.path() / L"log.txt";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << win_error(GetLastError());
    EXPECT_EQ(run_writer(quoted(kLine) + L" " + quoted(kSecondLine), CREATE_NO_WINDOW, file), 0u);
    CloseHandle(file);
    EXPECT_EQ(read_file(log), kLine + "\n" + kSecondLine + "\n");
}

// Started from Explorer or a shortcut: no console to attach to, none opened.
TEST(ConsoleOutput, WithoutAConsoleToAttachToNoneIsOpened) {
    FreeConsole();  // this test's own output is a pipe, not a console
    ScratchFolder scratch;
    const auto report = scratch.path() / L"report.txt";
    EXPECT_EQ(run_writer(L"--report \"" + report.wstring() + L"\" " + quoted(kLine), DETACHED_PROCESS, nullptr), 0u);
    EXPECT_EQ(read_file(report), "console 0");
}
