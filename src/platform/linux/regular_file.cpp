/*
 * Reads a whole regular file of at most `max_bytes` and reports every outcome as a FileRead. Kind
 * and size are checked on the open descriptor, not on the path, so the file that was checked is
 * the file that gets read. Each return after a successful open closes the descriptor first.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
FileRead read_regular_file(const std::filesystem::path& file, std::size_t max_bytes, FinalLink final_link) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (final_link == FinalLink::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        if (errno == ELOOP) return FileRead::unsuitable("is a symbolic link");
        return FileRead::failed(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return FileRead::failed(std::string("cannot look at: ") + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::unsuitable("is not a regular file");
    }
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        return FileRead::unsuitable("is larger than " + std::to_string(max_bytes) + " bytes");
    }
    FileRead r;
    r.outcome = FileReadOutcome::Read;
    int read_error = 0;
    const bool whole = read_to_end(r.bytes, static_cast<size_t>(st.st_size), max_bytes, [&](char* buffer, size_t room) {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, room);
            if (n >= 0) return static_cast<long long>(n);
            if (errno != EINTR) {
                read_error = errno;
                return -1LL;
            }
        }
    });
    if (!whole) {
        ::close(fd);
        return FileRead::failed(std::string("cannot read: ") + std::strerror(read_error));
    }
    ::close(fd);
    // The file may have grown after fstat, so the limit is applied again to the bytes actually
    // read.
    if (r.bytes.size() > max_bytes) return FileRead::unsuitable("is larger than " + std::to_string(max_bytes) + " bytes");
    return r;
}

}  // namespace kavri::platform
