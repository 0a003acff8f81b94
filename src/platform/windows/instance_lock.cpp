#include "platform/instance_lock.h"

#include "platform/windows/win_text.h"

#include <windows.h>

namespace kavri::platform {

struct InstanceLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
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
    return Outcome::Held;
}

}  // namespace kavri::platform
