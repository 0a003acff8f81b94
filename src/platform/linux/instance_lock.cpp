#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kavri::platform {

struct InstanceLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

InstanceLock::InstanceLock(std::filesystem::path file) : file_(std::move(file)) {}

InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::try_lock() {
    if (handle_) return Outcome::Held;
    Handle opened;
    // No link at the name: the lock is a file of our own folder.
    opened.fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (opened.fd < 0) {
        error_ = "cannot open " + file_.string() + ": " + std::strerror(errno);
        return Outcome::Unusable;
    }
    // A lock on the open file, not a record in it: the kernel drops it with
    // the last descriptor, that is with this process.
    while (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Outcome::HeldByAnother;
        error_ = "cannot lock " + file_.string() + ": " + std::strerror(errno);
        return Outcome::Unusable;
    }
    handle_ = std::make_unique<Handle>();
    std::swap(handle_->fd, opened.fd);
    return Outcome::Held;
}

}  // namespace kavri::platform
