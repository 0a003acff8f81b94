#pragma once
// An exclusive lock on a file, held by this process until the lock object is
// destroyed or the process ends, however it ends: the system releases it
// with the process, so a client that was killed leaves nothing that a later
// start must judge stale, and taking it writes nothing to the disk.
// Children never inherit it.

#include <filesystem>
#include <memory>
#include <string>

namespace kavri::platform {

class InstanceLock {
public:
    enum class Outcome {
        Held,           // this process holds the lock now
        HeldByAnother,  // a living process holds it
        Unusable,       // the file can't be opened or locked at all: `error()` says why
    };

    // The file is created when missing and never removed (removing it
    // would let a later start lock a new file beside a holder of the old).
    explicit InstanceLock(std::filesystem::path file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Never waits. Once held, asking again answers Held.
    Outcome try_lock();

    // Whether a process other than this one holds the lock on `file` right
    // now (a lock this process holds, through any InstanceLock, doesn't
    // count). Never waits, never creates the file; false when it can't
    // tell (no such file, or it can't be opened).
    static bool held_elsewhere(const std::filesystem::path& file);
    const std::string& error() const { return error_; }

private:
    struct Handle;
    std::filesystem::path file_;
    std::unique_ptr<Handle> handle_;
    std::string error_;
};

}  // namespace kavri::platform
