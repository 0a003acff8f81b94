/*
 * Reads and writes the current user's proxy settings in the registry. `open_for_write` hands out a
 * `RegistryKey` that holds the key open for setting values until it is destroyed, while `read`
 * opens its own query-only key and closes it before returning. Failing to open the key or to set a
 * value throws `PlatformError`; a value that can't be read just leaves its field in `ProxyValues`
 * at the default.
 */
#include "platform/internet_settings.h"

#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>

namespace kavri::platform {
namespace {

constexpr const wchar_t* kInternetSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class RegistryKey final : public InternetSettingsKey {
public:
    RegistryKey() {
        // Opened, never created, and only for setting values.
        const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_SET_VALUE, &key_);
        // Registry calls return their error code and don't set the last error, so `rc` is what
        // gets reported. After a throw here the destructor doesn't run, so it only ever closes a
        // key that was opened.
        if (rc != ERROR_SUCCESS) throw PlatformError(win::error_text("RegOpenKeyExW", static_cast<DWORD>(rc)));
    }
    ~RegistryKey() override { RegCloseKey(key_); }

    void set_proxy_enable(bool enabled) override {
        const DWORD value = enabled ? 1 : 0;
        check(RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              "ProxyEnable");
    }

    void set_proxy_server(const std::string& host, int port) override {
        if (port < 0 || port > 65535)
            throw PlatformError("proxy port " + std::to_string(port) + " is out of range");
        const std::wstring value = win::widen(host + ":" + std::to_string(port));
        const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        check(RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
              "ProxyServer");
    }

private:
    static void check(LONG rc, const char* name) {
        if (rc != ERROR_SUCCESS)
            throw PlatformError(win::error_text(std::string("RegSetValueExW ") + name, static_cast<DWORD>(rc)));
    }
    HKEY key_ = nullptr;
};

class RegistryInternetSettings final : public InternetSettings {
public:
    std::unique_ptr<InternetSettingsKey> open_for_write() override { return std::make_unique<RegistryKey>(); }

    ProxyValues read() override {
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_QUERY_VALUE, &key);
        if (rc != ERROR_SUCCESS) throw PlatformError(win::error_text("RegOpenKeyExW", static_cast<DWORD>(rc)));
        ProxyValues values;
        DWORD enable = 0;
        DWORD size = sizeof enable;
        DWORD type = 0;
        if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            values.enabled = enable != 0;
        // Holds 1023 characters and a final zero that the query can't overwrite; a longer value
        // makes the query fail, and `values.server` stays at its default.
        wchar_t server[1024] = {};
        size = sizeof server - sizeof(wchar_t);  // room for a terminator the value may lack
        if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(server), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            values.server = win::narrow(server);
        RegCloseKey(key);
        return values;
    }
};

}  // namespace

std::shared_ptr<InternetSettings> system_internet_settings() { return std::make_shared<RegistryInternetSettings>(); }

}  // namespace kavri::platform
