/*
 * Writes the proxy values through the settings object and reads them back with plain registry
 * calls, so the code under test never vouches for itself. read_value fetches the raw type and
 * bytes from a chosen root, and dword_of and text_of then judge them strictly. Tests on a private
 * hive first lay down the key with create_key, because opening for write expects it to exist. A
 * writer is let go before its values are read.
 */
#include "platform/internet_settings.h"
#include "platform/platform_error.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kavri::platform;
using kavri::wintest::PrivateUserHive;
using kavri::wintest::win_error;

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

// Creates the missing parent keys along the path as well. The caller owns the returned handle and
// closes it.
HKEY create_key(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << win_error(static_cast<DWORD>(rc));
    return key;
}

void set_dword(HKEY key, const wchar_t* name, DWORD value) {
    // A failed assertion in a helper leaves only the helper; the calling test runs on, already
    // marked as failed.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
}

void set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size passed is in bytes and counts the terminating null, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

}  // namespace

// The one test that writes the prefix's real per-user key; every other test
// works on a private hive.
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

TEST(InternetSettings, SwitchingOffLeavesTheUsersOtherValuesAlone) {
    PrivateUserHive hive;
    HKEY key = create_key(hive.root(), kInternetSettings);
    set_dword(key, L"ProxyEnable", 1);
    set_text(key, L"ProxyServer", L"127.0.0.7:3128");
    set_text(key, L"ProxyOverride", L"<local>");
    RegCloseKey(key);

    auto settings = system_internet_settings();
    settings->open_for_write()->set_proxy_enable(false);
    // Switching off twice must be harmless: the second call finds the proxy already off.
    settings->open_for_write()->set_proxy_enable(false);

    EXPECT_EQ(dword_of(read_value(hive.root(), L"ProxyEnable")), 0u);
    EXPECT_EQ(text_of(read_value(hive.root(), L"ProxyServer")), L"127.0.0.7:3128");
    EXPECT_EQ(text_of(read_value(hive.root(), L"ProxyOverride")), L"<local>");
}

TEST(InternetSettings, SwitchingOnReplacesAnEarlierServerWholly) {
    PrivateUserHive hive;
    HKEY key = create_key(hive.root(), kInternetSettings);
    // Longer than its replacement and with a second entry, so a partial overwrite or an appended
    // server would show in the text.
    set_text(key, L"ProxyServer", L"127.0.0.1:65000;https=127.0.0.9:443");
    RegCloseKey(key);

    auto written = system_internet_settings()->open_for_write();
    written->set_proxy_enable(true);
    written->set_proxy_server("127.0.0.1", 8080);
    written.reset();

    EXPECT_EQ(dword_of(read_value(hive.root(), L"ProxyEnable")), 1u);
    EXPECT_EQ(text_of(read_value(hive.root(), L"ProxyServer")), L"127.0.0.1:8080");
}

TEST(InternetSettings, AMissingKeyIsTheFailureAndIsNeverCreated) {
    PrivateUserHive hive;
    // Everything but the last key of the path is created, so the failure can only come from the
    // settings key itself.
    RegCloseKey(create_key(hive.root(), L"Software\\Microsoft\\Windows\\CurrentVersion"));

    try {
        system_internet_settings()->open_for_write();
        // FAIL records the failure and returns; it doesn't throw, so the handler below can't
        // swallow it.
        FAIL() << "opened a key that doesn't exist";
    } catch (const PlatformError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("RegOpenKeyExW"), std::string::npos) << text;
        // Code 2 is ERROR_FILE_NOT_FOUND, so the message must carry the system's code as well as
        // the name of the call.
        EXPECT_NE(text.find("(code 2)"), std::string::npos) << text;
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(hive.root(), kInternetSettings, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}
