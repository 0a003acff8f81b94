#include "common/paths.h"

#ifdef _WIN32
#include "platform/windows/win_text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cstdlib>
#endif

namespace kavri {

#ifdef _WIN32
namespace {

// The process environment's own UTF-16 text: the C runtime's narrow and wide
// copies may have gone through the ANSI code page.
std::optional<std::wstring> environment_wide(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminating null here
    }
}

std::filesystem::path roaming_app_data() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder)
        path = std::filesystem::path(folder);
    CoTaskMemFree(folder);
    return path;
}

}  // namespace

std::filesystem::path user_data_dir() {
    if (auto appdata = environment_wide(L"APPDATA"); appdata && !appdata->empty())
        return std::filesystem::path(*appdata) / L"KAVRIVPN";
    const auto roaming = roaming_app_data();
    if (roaming.empty()) return {};
    return roaming / L"KAVRIVPN";
}

std::optional<std::string> environment_text(const char* name) {
    const auto value = environment_wide(platform::win::widen(name).c_str());
    if (!value) return std::nullopt;
    return platform::win::narrow(*value);
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(platform::win::widen(text));
}

#else

std::filesystem::path user_data_dir() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata && *appdata) return std::filesystem::path(appdata) / "KAVRIVPN";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg) / "KAVRIVPN";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "KAVRIVPN";
    return {};
}

std::optional<std::string> environment_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Linux paths are bytes; the client's are UTF-8.
std::filesystem::path path_from_utf8(const std::string& text) { return std::filesystem::path(text); }

#endif

}  // namespace kavri
