#include "platform/program_module.h"

#include "platform/windows/win_text.h"

#include <windows.h>

namespace kavri::platform {
namespace {

// The folder of the running program, as wide text: the working directory
// and PATH play no part in what is loaded, and a folder whose name is not in
// the system's code page (a Cyrillic user name) still works.
std::wstring program_folder(std::string& problem) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            problem = win::error_text("cannot find the running program", ::GetLastError());
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        problem = "cannot find the running program's folder: " + win::narrow(path);
        return {};
    }
    return path.substr(0, slash + 1);
}

}  // namespace

void* find_program_module_entry(const char* file_name, const char* entry, std::string& problem) {
    const std::wstring folder = program_folder(problem);
    if (folder.empty()) return nullptr;
    const std::wstring path = folder + win::widen(file_name);
    // The module's own dependencies (the TLS library beside it) are looked
    // for in its folder and in the system's, never in the working directory
    // or on PATH.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        problem = win::error_text(win::narrow(path) + ": cannot be loaded", ::GetLastError());
        return nullptr;
    }
    // Never freed: the module's statics live as long as the process.
    void* symbol = reinterpret_cast<void*>(::GetProcAddress(module, entry));
    if (!symbol) problem = win::narrow(path) + ": not a module of this program (no " + entry + ")";
    return symbol;
}

}  // namespace kavri::platform
