#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

// The files whose lock this process holds, by device and inode: a second
// descriptor of ours on one of them is turned away like anyone's.
using FileId = std::pair<dev_t, ino_t>;
std::mutex g_held_mutex;
std::set<FileId>& held_here() {
    static auto* files = new std::set<FileId>;  // never destroyed: locks may end during exit
    return *files;
}

bool file_id(int fd, FileId& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

struct InstanceLock::Handle {
    int fd = -1;
    bool registered = false;
    FileId id{};
    ~Handle() {
        if (registered) {
            std::lock_guard<std::mutex> lock(g_held_mutex);
            held_here().erase(id);
        }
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
    if (file_id(handle_->fd, handle_->id)) {
        std::lock_guard<std::mutex> lock(g_held_mutex);
        handle_->registered = held_here().insert(handle_->id).second;
    }
    return Outcome::Held;
}

bool InstanceLock::held_elsewhere(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    FileId id{};
    bool here = false;
    if (file_id(fd, id)) {
        std::lock_guard<std::mutex> lock(g_held_mutex);
        here = held_here().count(id) != 0;
    }
    bool elsewhere = false;
    if (!here) {
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        elsewhere = rc != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);  // drops the lock this probe took, if it took one
    return elsewhere;
}

}  // namespace kavri::platform
