#include "platform/private_file.h"

#include <windows.h>

#include <random>

namespace kavri::platform {

// Files in the user's profile folder inherit its owner-only access list.
bool write_private_file(const std::filesystem::path& target, std::string_view bytes, std::string& error) {
    std::random_device rd;
    const std::filesystem::path tmp = target.wstring() + L".tmp-" + std::to_wstring(rd());
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create temporary file, error " + std::to_string(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    const DWORD write_error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(tmp.c_str());
        error = "cannot write temporary file, error " + std::to_string(write_error);
        return false;
    }
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace file, error " + std::to_string(GetLastError());
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kavri::platform
