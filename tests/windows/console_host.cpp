// Stands for a command prompt: a console program that starts
// kavri_console_writer.exe (beside it) twice with the given lines and waits
// for each: once as a GUI program is started from a console on Windows,
// without the console (it must attach to it), and once handed the console
// as Wine hands it to every child. Exit status: the first failure's, else 0.
#include <windows.h>

#include <string>

namespace {

DWORD run_writer(const std::wstring& command_line, DWORD flags) {
    std::wstring line = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) return 10;
    CloseHandle(pi.hThread);
    DWORD code = 11;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring folder(MAX_PATH * 4, L'\0');
    folder.resize(GetModuleFileNameW(nullptr, &folder[0], static_cast<DWORD>(folder.size())));
    folder.resize(folder.rfind(L'\\') + 1);
    std::wstring command_line = L"\"" + folder + L"kavri_console_writer.exe\"";
    for (int i = 1; i < argc; ++i) command_line += L" \"" + std::wstring(argv[i]) + L"\"";
    if (const DWORD code = run_writer(command_line, DETACHED_PROCESS)) return static_cast<int>(code);
    return static_cast<int>(run_writer(command_line, 0));
}
