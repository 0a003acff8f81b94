/*
 * Checks for administrator rights, starts a program elevated through the shell, and finds the
 * running program's own path. Strings are UTF-8 for callers and UTF-16 in the Win32 calls.
 */
#include "platform/privileges.h"

#include "platform/command_line.h"
#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace kavri::platform {
namespace {

class WindowsPrivileges final : public Privileges {
public:
    bool is_admin() override { return IsUserAnAdmin() != FALSE; }

    bool launch_elevated(const std::string& program, const std::vector<std::string>& command_line) override {
        const std::wstring file = win::widen(program);
        const std::wstring parameters = win::widen(join_windows_command_line(command_line));
        SetLastError(0);
        const HINSTANCE result = ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr, 1);
        // The result is not a real handle: ShellExecuteW reports success as a value above 32, and
        // a declined elevation prompt as a smaller one.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }
};

}  // namespace

std::shared_ptr<Privileges> system_privileges() { return std::make_shared<WindowsPrivileges>(); }

std::string own_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) throw PlatformError(win::error_text("GetModuleFileNameW", GetLastError()));
        // A path that doesn't fit returns the full buffer size, so equality means truncated: 260
        // characters are retried with 520. On success n leaves out the terminator.
        if (n < path.size()) {
            path.resize(n);
            return win::narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace kavri::platform
