// The user's own proxy settings on Windows, put back after a connection:
// by the engine's switch-off (a private hive), and by the guard when the
// client is ended with TerminateProcess, also after the guard itself was
// killed and replaced (the prefix's real per-user key: the guard is a
// process of its own).
#include "backend/xray_backend.h"
#include "platform/internet_settings.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

using kavri::wintest::own_folder;
using kavri::wintest::PrivateUserHive;
using kavri::wintest::ScratchFolder;
using kavri::wintest::win_error;

namespace {

// Relative to the root each helper is given: the private hive in SwitchOff, HKEY_CURRENT_USER in
// GuardedClient.
const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kBoundMs = 60000;

// The three values as they stand; nullopt where a value isn't there.
struct Values {
    std::optional<DWORD> enable;
    std::optional<std::wstring> server;
    std::optional<std::wstring> override_list;
    // Two optionals are equal when both are empty or both hold the same value, so a value left
    // behind as 0 or as empty text doesn't pass for one that is absent.
    bool operator==(const Values& o) const {
        return enable == o.enable && server == o.server && override_list == o.override_list;
    }
};

std::string describe(const Values& v) {
    std::string out = "ProxyEnable=" + (v.enable ? std::to_string(*v.enable) : std::string("(none)"));
    const auto text = [](const std::optional<std::wstring>& t) {
        return t ? kavri::platform::win::narrow(*t) : std::string("(none)");
    };
    return out + " ProxyServer=" + text(v.server) + " ProxyOverride=" + text(v.override_list);
}

// A value that can't be read as the expected type, or whose text doesn't fit the buffer, stays
// nullopt just like a missing one.
Values read_values(HKEY root) {
    Values v;
    DWORD dword = 0, size = sizeof dword;
    if (RegGetValueW(root, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &dword, &size) ==
        ERROR_SUCCESS)
        v.enable = dword;
    for (auto [name, slot] : {std::pair{L"ProxyServer", &v.server}, std::pair{L"ProxyOverride", &v.override_list}}) {
        wchar_t text[512] = {};
        size = sizeof text;
        if (RegGetValueW(root, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS)
            *slot = text;
    }
    return v;
}

// Makes the key hold exactly v. The three values are deleted first, so a nullopt field ends up
// absent instead of keeping an older value; a delete that finds nothing is ignored. A fatal
// failure here only leaves this helper, which is why tests wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void write_values(HKEY root, const Values& v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, L"ProxyEnable");
    RegDeleteValueW(key, L"ProxyServer");
    RegDeleteValueW(key, L"ProxyOverride");
    if (v.enable) RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*v.enable), 4);
    for (auto [name, slot] : {std::pair{L"ProxyServer", &v.server}, std::pair{L"ProxyOverride", &v.override_list}}) {
        // The stored size counts bytes and includes the terminating null:
        // "proxy.corp.example:3128" has 23 characters, so (23 + 1) * 2 = 48.
        if (*slot)
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>((*slot)->c_str()),
                           static_cast<DWORD>(((*slot)->size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// A starting state of the settings. The name becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct Before {
    const char* name;
    Values values;
};

void PrintTo(const Before& c, std::ostream* os) { *os << c.name; }

// WorkProxyOff covers an address that is stored but disabled, with no override list: the address
// has to return without being switched on, and the list has to stay absent.
const Before kCases[] = {
    {"NothingSet", {}},
    {"WorkProxyOn", {1u, std::wstring(L"proxy.corp.example:3128"), std::wstring(L"<local>;*.corp.example")}},
    {"WorkProxyOff", {0u, std::wstring(L"proxy.corp.example:3128"), std::nullopt}},
};

class SwitchOff : public ::testing::TestWithParam<Before> {};

TEST_P(SwitchOff, PutsTheUsersOwnValuesBack) {
    PrivateUserHive hive;
    ASSERT_NO_FATAL_FAILURE(write_values(hive.root(), GetParam().values));
    kavri::EngineFacilities f = kavri::EngineFacilities::system_defaults();
    // Both paths are cleared before the facilities move into the engine, since this test is about
    // the engine's own switch-off; the guard's restore is tested by GuardedClient.
    f.guard_program.clear();
    f.proxy_record.clear();
    kavri::XrayBackend engine(std::move(f));
    engine.set_log_callback([](const std::string&) {});
    // A configuration build chooses the port.
    ASSERT_TRUE(engine.generate_xray_config_from_server(kavri::Json{{"name", "Local"}, {"ip_address", "127.0.0.1"}},
                                                        std::string("vless://restore-id@h:443?sni=s.example&pbk=k&sid=01")));
    const int port = engine.current_http_port().value_or(0);
    // Port 0 is passed, yet the address expected below carries the port of the built
    // configuration. Checking the switched-on state first keeps a switch that did nothing from
    // passing as a restore.
    ASSERT_TRUE(engine.set_system_proxy(kavri::PROXY_IP, 0));
    const Values on = read_values(hive.root());
    ASSERT_EQ(on.enable, std::optional<DWORD>(1u));
    ASSERT_EQ(on.server, std::optional<std::wstring>(L"127.0.0.1:" + std::to_wstring(port)));

    EXPECT_TRUE(engine.disable_system_proxy());
    const Values after = read_values(hive.root());
    // A ProxyEnable that wasn't there comes back as 0: the same "no proxy".
    Values expected = GetParam().values;
    // Only NothingSet is changed by this; its server and override list must still be absent.
    if (!expected.enable) expected.enable = 0u;
    EXPECT_TRUE(after == expected) << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Settings, SwitchOff, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- the guard, out of process

class GuardedClient : public ::testing::Test {
protected:
    // Runs after a failed assertion too, when either handle may still be null. The empty Values
    // delete all three entries from the real per-user key, so the next test finds no leftovers.
    void TearDown() override {
        if (client_) {
            TerminateProcess(client_, 1);
            WaitForSingleObject(client_, kBoundMs);
            CloseHandle(client_);
        }
        if (output_) CloseHandle(output_);
        write_values(HKEY_CURRENT_USER, {});
    }

    // Call this after write_values: the client takes its snapshot of the settings at startup,
    // before it switches the proxy on.
    void start_client(int port) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&output_, &write_end, &inheritable, 0));
        // Only the write end is meant for the child, so the read end is taken out of inheritance.
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        std::wstring command = L"\"" + (own_folder() / L"kavri_settings_client.exe").wstring() + L"\" \"" +
                               (own_folder() / L"kavrivpn-guard.exe").wstring() + L"\" 127.0.0.1 " +
                               std::to_wstring(port) + L" \"" + (scratch_.path() / L"system_proxy.json").wstring() +
                               L"\"";
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                       &si, &pi);
        // Saved at once, because CloseHandle could replace the error code.
        const DWORD err = GetLastError();
        // While this process held a write end, the pipe would never report its end, and
        // next_line_starting would block after the client is gone.
        CloseHandle(write_end);
        ASSERT_TRUE(ok) << win_error(err);
        CloseHandle(pi.hThread);
        client_ = pi.hProcess;
        // The client prints this line after committing its proxy values, so the switch has already
        // happened when start_client returns.
        const std::string ready = next_line_starting("ready ");
        ASSERT_FALSE(ready.empty()) << "the client never got ready";
        guard_ = std::stoul(ready.substr(6));
        ASSERT_GT(guard_, 0u);
    }
    // The client's next output line that starts with `prefix` ("" at its end).
    std::string next_line_starting(const std::string& prefix) {
        // Reads byte by byte, so nothing beyond the newline is consumed. Lines with another prefix
        // are dropped for good, so callers must ask for lines in the order they are printed.
        for (;;) {
            std::string line;
            char c;
            DWORD got = 0;
            while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
            // A blank line leaves got at 1 and the loop goes on; only a read that brings nothing,
            // with no partial line pending, counts as the end.
            if (got == 0 && line.empty()) return "";
            if (line.rfind(prefix, 0) == 0) return line;
        }
    }
    // TerminateProcess gives the client no chance to clean up, so the values can't have been put
    // back by its own exit code.
    void end_client() {
        ASSERT_TRUE(TerminateProcess(client_, 1));
        ASSERT_EQ(WaitForSingleObject(client_, kBoundMs), WAIT_OBJECT_0);
    }
    // A process that can't be opened counts as gone; false means it was still running after
    // kBoundMs.
    static bool ends(DWORD pid) {
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!h) return true;
        const bool ended = WaitForSingleObject(h, kBoundMs) == WAIT_OBJECT_0;
        CloseHandle(h);
        return ended;
    }

    ScratchFolder scratch_;
    HANDLE client_ = nullptr;
    HANDLE output_ = nullptr;
    DWORD guard_ = 0;
};

TEST_F(GuardedClient, EndedByTerminateProcessTheGuardPutsTheUsersValuesBack) {
    const Values work{1u, std::wstring(L"proxy.corp.example:3128"), std::wstring(L"<local>;*.corp.example")};
    ASSERT_NO_FATAL_FAILURE(write_values(HKEY_CURRENT_USER, work));
    ASSERT_NO_FATAL_FAILURE(start_client(18632));
    ASSERT_EQ(read_values(HKEY_CURRENT_USER).server, std::optional<std::wstring>(L"127.0.0.1:18632"));

    ASSERT_NO_FATAL_FAILURE(end_client());
    // Wait for the guard before reading the values, as it may still be writing them after the
    // client has died.
    EXPECT_TRUE(ends(guard_)) << "the guard did not end";
    const Values after = read_values(HKEY_CURRENT_USER);
    EXPECT_TRUE(after == work) << describe(after);
}

TEST_F(GuardedClient, AKilledGuardIsReplacedAndTheReplacementPutsTheValuesBack) {
    const Values work{0u, std::wstring(L"proxy.corp.example:3128"), std::nullopt};
    ASSERT_NO_FATAL_FAILURE(write_values(HKEY_CURRENT_USER, work));
    ASSERT_NO_FATAL_FAILURE(start_client(18633));
    // Both rights are needed: one to terminate the guard, the other to wait for its end.
    HANDLE guard = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, guard_);
    ASSERT_TRUE(guard) << win_error(GetLastError());
    ASSERT_TRUE(TerminateProcess(guard, 9));
    WaitForSingleObject(guard, kBoundMs);
    CloseHandle(guard);

    EXPECT_NE(next_line_starting("log Proxy guard restarted: process " + std::to_string(guard_)), "");
    const std::string replaced = next_line_starting("guard ");
    ASSERT_FALSE(replaced.empty()) << "no guard took over";
    // Skips the six characters of "guard "; stoul stops at the first character that isn't a digit.
    const DWORD replacement = std::stoul(replaced.substr(6));
    EXPECT_NE(replacement, guard_);

    ASSERT_NO_FATAL_FAILURE(end_client());
    EXPECT_TRUE(ends(replacement)) << "the replacement did not end";
    const Values after = read_values(HKEY_CURRENT_USER);
    EXPECT_TRUE(after == work) << describe(after);
}

}  // namespace
