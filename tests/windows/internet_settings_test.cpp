#include "platform/internet_settings.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kavri::platform;

namespace {

const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A value exactly as stored, including any terminating null. The defaults describe an absent
// value, which is what read_value returns when the key can't be opened.
struct RegValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

RegValue read_value(HKEY root, const wchar_t* name) {
    RegValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return v;
    DWORD size = 0;
    // Asked twice: without a buffer the call reports only the size, then the second call fills a
    // buffer of that size.
    if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.bytes.resize(size);
        v.present = RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size) == ERROR_SUCCESS;
        // The second call reports how many bytes it really wrote, so the vector is cut to that.
        v.bytes.resize(size);
    }
    RegCloseKey(key);
    return v;
}

// A REG_DWORD as its number; fails the test on any other type or size.
DWORD dword_of(const RegValue& v) {
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.bytes.size(), sizeof(DWORD));
    DWORD d = 0xdeadbeef;
    // Copied only when the size fits exactly; otherwise the recognisable filler is returned and
    // the caller's comparison fails too.
    if (v.bytes.size() == sizeof d) memcpy(&d, v.bytes.data(), sizeof d);
    return d;
}

// A REG_SZ as its text; its stored size must include exactly one terminating null.
std::wstring text_of(const RegValue& v) {
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    const size_t chars = v.bytes.size() / sizeof(wchar_t);
    std::wstring s(reinterpret_cast<const wchar_t*>(v.bytes.data()), chars);
    EXPECT_TRUE(!s.empty() && s.back() == L'\0') << "not null-terminated";
    // Only one null is removed, so a second one at the end is still caught by the search below.
    if (!s.empty() && s.back() == L'\0') s.pop_back();
    EXPECT_EQ(s.find(L'\0'), std::wstring::npos) << "embedded null";
    return s;
}

}  // namespace

// The prefix's real per-user key, as every other program reads it (the
// cases both systems share run on a private hive: tests/contract).
TEST(InternetSettings, SwitchingOnAndOffWritesTheCurrentUsersKey) {
    {
        // The inner block destroys the writer, and with it its hold on the key, before the values
        // are read.
        auto key = system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8093);
    }
    EXPECT_EQ(dword_of(read_value(HKEY_CURRENT_USER, L"ProxyEnable")), 1u);
    EXPECT_EQ(text_of(read_value(HKEY_CURRENT_USER, L"ProxyServer")), L"127.0.0.1:8093");

    system_internet_settings()->open_for_write()->set_proxy_enable(false);
    EXPECT_EQ(dword_of(read_value(HKEY_CURRENT_USER, L"ProxyEnable")), 0u);
    EXPECT_EQ(text_of(read_value(HKEY_CURRENT_USER, L"ProxyServer")), L"127.0.0.1:8093");
}
