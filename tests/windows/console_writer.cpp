// A GUI-subsystem program, as the client is, that writes diagnostic lines:
//   kavri_console_writer [--report FILE] LINE...
// attaches to the console it was started from (if any), writes each LINE
// (UTF-8) through the client's diagnostic lines, and with --report writes
// "console <0|1>" to FILE afterwards: whether it ended up with a console.
#include "common/diagnostics.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kavri::attach_parent_console();
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring report;
    int first = 1;
    if (argc > 2 && std::wstring(argv[1]) == L"--report") {
        report = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) kavri::write_line(kavri::platform::win::narrow(argv[i]));
    if (!report.empty()) {
        const std::string text = std::string("console ") + (GetConsoleWindow() || GetConsoleCP() ? "1" : "0");
        HANDLE f = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD wrote = 0;
        if (f != INVALID_HANDLE_VALUE) {
            WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
            CloseHandle(f);
        }
    }
    LocalFree(argv);
    return 0;
}
