#include "platform/internet_settings.h"

#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <cwchar>
#include <optional>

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
        set_text(L"ProxyServer", host + ":" + std::to_string(port));
    }

    void put_back(const ProxySnapshot& before) override {
        // Every value is checked before any is written: a damaged snapshot
        // changes nothing.
        for (const ProxySetting& s : before) {
            const bool known = s.name == "ProxyEnable" || s.name == "ProxyServer" || s.name == "ProxyOverride";
            if (!known) throw PlatformError("no proxy setting \"" + s.name + "\"");
            const auto wanted = s.name == "ProxyEnable" ? ProxySetting::Kind::Number : ProxySetting::Kind::Text;
            if (s.kind != ProxySetting::Kind::Absent && s.kind != wanted)
                throw PlatformError("proxy setting \"" + s.name + "\" has another type");
            if (s.kind == ProxySetting::Kind::Number && (s.number < 0 || s.number > 0xFFFFFFFFLL))
                throw PlatformError("proxy setting \"" + s.name + "\" is out of range");
        }
        for (const ProxySetting& s : before) {
            const std::wstring name = win::widen(s.name);
            if (s.kind == ProxySetting::Kind::Absent && s.name == "ProxyEnable") {
                // No value and 0 both mean "no proxy" to every reader; 0 is
                // what the switch-off has always left, and what tools that
                // read the value (reg query, older programs) expect to find.
                const DWORD off = 0;
                check(RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off),
                      s.name.c_str());
            } else if (s.kind == ProxySetting::Kind::Absent) {
                const LONG rc = RegDeleteValueW(key_, name.c_str());
                if (rc != ERROR_FILE_NOT_FOUND) check(rc, s.name.c_str());
            } else if (s.kind == ProxySetting::Kind::Number) {
                const DWORD value = static_cast<DWORD>(s.number);
                check(RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                     sizeof value),
                      s.name.c_str());
            } else {
                set_text(name.c_str(), s.text);
            }
        }
    }

    // Each value is written as it is set.
    void commit() override {}

private:
    void set_text(const wchar_t* name, const std::string& text) {
        const std::wstring value = win::widen(text);
        const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        check(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
              win::narrow(name).c_str());
    }

    static void check(LONG rc, const char* name) {
        if (rc != ERROR_SUCCESS)
            throw PlatformError(win::error_text(std::string("RegSetValueExW ") + name, static_cast<DWORD>(rc)));
    }
    HKEY key_ = nullptr;
};

// The key open for reading, closed with its scope.
class ReadKey {
public:
    ReadKey() {
        const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_QUERY_VALUE, &key_);
        if (rc != ERROR_SUCCESS) throw PlatformError(win::error_text("RegOpenKeyExW", static_cast<DWORD>(rc)));
    }
    ~ReadKey() { RegCloseKey(key_); }
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;

    // The value as a setting of `kind` (REG_DWORD a Number, REG_SZ a Text),
    // Absent when it isn't there; nullopt when it has another type.
    std::optional<ProxySetting> value(const wchar_t* name, ProxySetting::Kind kind) const {
        ProxySetting s;
        s.name = win::narrow(name);
        DWORD type = 0;
        DWORD size = 0;
        const LONG rc = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND) return s;
        if (rc != ERROR_SUCCESS) return std::nullopt;
        if (kind == ProxySetting::Kind::Number) {
            DWORD number = 0;
            size = sizeof number;
            if (type != REG_DWORD ||
                RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
                size != sizeof number)
                return std::nullopt;
            s.kind = kind;
            s.number = number;
            return s;
        }
        if (type != REG_SZ) return std::nullopt;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');  // room for a terminator the value may lack
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) != ERROR_SUCCESS)
            return std::nullopt;
        text.resize(wcsnlen(text.c_str(), text.size()));
        s.kind = kind;
        s.text = win::narrow(text);
        return s;
    }

private:
    HKEY key_ = nullptr;
};

class RegistryInternetSettings final : public InternetSettings {
public:
    std::unique_ptr<InternetSettingsKey> open_for_write() override { return std::make_unique<RegistryKey>(); }

    ProxyValues read() override {
        const ReadKey key;
        ProxyValues values;
        const auto enable = key.value(L"ProxyEnable", ProxySetting::Kind::Number);
        values.enabled = enable && enable->kind == ProxySetting::Kind::Number && enable->number != 0;
        const auto server = key.value(L"ProxyServer", ProxySetting::Kind::Text);
        if (server) values.server = server->text;
        return values;
    }

    // A value of another type than the client writes is left out: put back
    // as something else it would change, and the client never writes it
    // so (ProxyServer and ProxyEnable are replaced by the switch anyway).
    ProxySnapshot snapshot() override {
        const ReadKey key;
        ProxySnapshot out;
        for (const auto& [name, kind] : {std::pair{L"ProxyEnable", ProxySetting::Kind::Number},
                                         std::pair{L"ProxyServer", ProxySetting::Kind::Text},
                                         std::pair{L"ProxyOverride", ProxySetting::Kind::Text}}) {
            if (auto s = key.value(name, kind)) out.push_back(std::move(*s));
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<InternetSettings> system_internet_settings() { return std::make_shared<RegistryInternetSettings>(); }

}  // namespace kavri::platform
