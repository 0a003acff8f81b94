// The guard on Windows: a process playing the client switches the proxy on,
// starts a core in its job object and the guard, and is ended with
// TerminateProcess. The guard, waiting on the client's handle, switches the
// proxy off only while it still names the client's value; the job ends the
// core. The prefix's real per-user key is used: the guard is a process of
// its own.
#include "win_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using kavri::wintest::own_folder;
using kavri::wintest::test_child_program;
using kavri::wintest::win_error;

namespace {

const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Generous: only a broken guard or job ever waits this long.
constexpr DWORD kBoundMs = 60000;

DWORD read_enable() {
    DWORD value = 0xdeadbeef, size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

std::wstring read_server() {
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer", RRF_RT_REG_SZ, nullptr, value, &size);
    return value;
}

void write_values(DWORD enable, const std::wstring& server) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// True once the process is gone (or never could be opened: already gone).
bool ends(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, kBoundMs) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

class WindowsGuard : public ::testing::Test {
protected:
    void TearDown() override {
        if (client) {
            TerminateProcess(client, 1);
            WaitForSingleObject(client, kBoundMs);
            CloseHandle(client);
        }
    }

    // Starts the client outside any job of ours, so only its own job holds its core.
    void start_client(int port) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        const std::wstring guard = (own_folder() / L"kavrivpn-guard.exe").wstring();
        std::wstring command = L"\"" + (own_folder() / L"kavri_guard_client.exe").wstring() + L"\" \"" + guard +
                               L"\" 127.0.0.1 " + std::to_wstring(port) + L" \"" + test_child_program().wstring() +
                               L"\"";
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                       &si, &pi);
        const DWORD err = GetLastError();
        CloseHandle(write_end);
        ASSERT_TRUE(ok) << win_error(err);
        CloseHandle(pi.hThread);
        client = pi.hProcess;

        std::string line;
        char c;
        DWORD got = 0;
        while (line.find('\n') == std::string::npos && ReadFile(read_end, &c, 1, &got, nullptr) && got == 1) line += c;
        CloseHandle(read_end);
        std::istringstream words(line);
        std::string ready;
        words >> ready >> guard_pid >> core_pid;
        ASSERT_EQ(ready, "ready") << line;
    }

    HANDLE client = nullptr;
    DWORD guard_pid = 0;
    DWORD core_pid = 0;
};

TEST_F(WindowsGuard, ClientEndedByTerminateProcessLeavesTheProxyOffAndNoCore) {
    ASSERT_NO_FATAL_FAILURE(write_values(0, L"127.0.0.1:1"));
    ASSERT_NO_FATAL_FAILURE(start_client(18611));
    ASSERT_EQ(read_enable(), 1u);
    ASSERT_EQ(read_server(), L"127.0.0.1:18611");

    ASSERT_TRUE(TerminateProcess(client, 1));
    ASSERT_EQ(WaitForSingleObject(client, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(ends(core_pid)) << "the core outlived the client";
    EXPECT_TRUE(ends(guard_pid)) << "the guard did not end";
    EXPECT_EQ(read_enable(), 0u);
    EXPECT_EQ(read_server(), L"127.0.0.1:18611");
}

TEST_F(WindowsGuard, ProxyChangedMeanwhileIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(write_values(0, L"127.0.0.1:1"));
    ASSERT_NO_FATAL_FAILURE(start_client(18612));
    ASSERT_NO_FATAL_FAILURE(write_values(1, L"127.0.0.1:3128"));

    ASSERT_TRUE(TerminateProcess(client, 1));
    ASSERT_EQ(WaitForSingleObject(client, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(ends(guard_pid));
    EXPECT_TRUE(ends(core_pid));
    EXPECT_EQ(read_enable(), 1u);
    EXPECT_EQ(read_server(), L"127.0.0.1:3128");
    write_values(0, L"127.0.0.1:3128");
}

}  // namespace
