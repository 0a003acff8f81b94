/*
 * Reads a whole disk file into memory through one open handle and sorts what can go wrong into
 * missing, unsuitable or failed. The kind and size are asked of the handle, not the path, so they
 * describe the same file the bytes come from. Nothing owns the handle, so each return after a
 * successful open must close it first.
 */
#include "platform/regular_file.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <algorithm>

namespace kavri::platform {
FileRead read_regular_file(const std::filesystem::path& file, std::size_t max_bytes, FinalLink final_link) {
    // A reparse point (symbolic link, junction) is opened as itself, not as
    // what it names, so it can be refused below.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (final_link == FinalLink::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query below can overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        // A folder can't be opened as a file at all: it is no file of ours,
        // not a file that failed to open.
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return FileRead::unsuitable("is a folder");
        return FileRead::failed(win::error_text("cannot open", code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(h);
        return FileRead::unsuitable("is not a regular file");
    }
    // Widened before the shift, or the high half would be lost: high 1 and low 0 give 4294967296.
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) {
        CloseHandle(h);
        return FileRead::unsuitable("is larger than " + std::to_string(max_bytes) + " bytes");
    }
    FileRead r;
    r.outcome = FileReadOutcome::Read;
    DWORD read_error = 0;
    // One call reads at most 1 MiB, so the cast to DWORD can't cut the length. At the end of the
    // file ReadFile succeeds with n at 0.
    const bool whole = read_to_end(r.bytes, static_cast<size_t>(size), max_bytes, [&](char* buffer, size_t room) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, static_cast<DWORD>(std::min<size_t>(room, 1u << 20)), &n, nullptr)) {
            read_error = GetLastError();
            return -1LL;
        }
        return static_cast<long long>(n);
    });
    if (!whole) {
        CloseHandle(h);
        return FileRead::failed(win::error_text("cannot read", read_error));
    }
    CloseHandle(h);
    // Others may write to the file while it is open here, so it can have grown since the first
    // size check.
    if (r.bytes.size() > max_bytes) return FileRead::unsuitable("is larger than " + std::to_string(max_bytes) + " bytes");
    return r;
}

}  // namespace kavri::platform
