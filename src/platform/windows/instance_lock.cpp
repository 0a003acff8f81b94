#include "platform/instance_lock.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <tuple>

namespace kavri::platform {
namespace {

// The files whose lock this process holds, by volume and file index: a
// second handle of ours on one of them is turned away like anyone's.
using FileId = std::tuple<DWORD, DWORD, DWORD>;
std::mutex g_held_mutex;
std::set<FileId>& held_here() {
    static auto* files = new std::set<FileId>;  // never destroyed: locks may end during exit
    return *files;
}

bool file_id(HANDLE file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

}  // namespace

struct InstanceLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool registered = false;
    FileId id{};
    ~Handle() {
        if (registered) {
            std::lock_guard<std::mutex> lock(g_held_mutex);
            held_here().erase(id);
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

InstanceLock::InstanceLock(std::filesystem::path file) : file_(std::move(file)) {}

InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::try_lock() {
    if (handle_) return Outcome::Held;
    Handle opened;
    // Not inheritable (no security attributes): an elevated relaunch or a
    // core started by this process never holds it. A reparse point at the
    // name is opened as itself and refused.
    opened.file = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened.file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // An older client's lock file is held open without write sharing.
        if (code == ERROR_SHARING_VIOLATION) return Outcome::HeldByAnother;
        error_ = win::error_text("cannot open " + win::narrow(file_.wstring()), code);
        return Outcome::Unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(opened.file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error_ = "cannot lock " + win::narrow(file_.wstring()) + ": is not a regular file";
        return Outcome::Unusable;
    }
    // The system releases the range when the process ends.
    OVERLAPPED whole{};
    if (!LockFileEx(opened.file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Outcome::HeldByAnother;
        error_ = win::error_text("cannot lock " + win::narrow(file_.wstring()), code);
        return Outcome::Unusable;
    }
    handle_ = std::make_unique<Handle>();
    std::swap(handle_->file, opened.file);
    if (file_id(handle_->file, handle_->id)) {
        std::lock_guard<std::mutex> lock(g_held_mutex);
        handle_->registered = held_here().insert(handle_->id).second;
    }
    return Outcome::Held;
}

bool InstanceLock::held_elsewhere(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;  // an older client's lock
    FileId id{};
    bool here = false;
    if (file_id(h, id)) {
        std::lock_guard<std::mutex> lock(g_held_mutex);
        here = held_here().count(id) != 0;
    }
    bool elsewhere = false;
    if (!here) {
        OVERLAPPED whole{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            UnlockFileEx(h, 0, 1, 0, &whole);
        } else {
            const DWORD code = GetLastError();
            elsewhere = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
        }
    }
    CloseHandle(h);
    return elsewhere;
}

}  // namespace kavri::platform
