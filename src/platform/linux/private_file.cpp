/*
 * Replaces a file's whole content by writing a temporary file beside it, flushing that and
 * renaming it over the target. Whoever opens the target therefore gets the old bytes or the new
 * ones, not a mixture. A failure before the rename takes effect leaves the target alone, removes
 * any temporary file created here and returns false with the reason in error.
 */
#include "platform/private_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Staying in the target's folder keeps the rename within one directory. Should the name exist
// already, O_EXCL makes the open fail.
std::string temp_name(const std::filesystem::path& target) {
    std::random_device rd;
    return target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

}  // namespace

bool write_private_file(const std::filesystem::path& target, std::string_view bytes, std::string& error) {
    const std::string tmp = temp_name(target);
    // 0600 from creation on, so the bytes are never readable by others.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = errno_text("cannot create temporary file");
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text("cannot write temporary file");
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // A write may be short: if 4096 of 10000 bytes are taken, the next round starts at offset
        // 4096.
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so a crash can't leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) {
        error = errno_text("cannot flush temporary file");
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        error = errno_text("cannot close temporary file");
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        error = errno_text("cannot replace file");
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kavri::platform
