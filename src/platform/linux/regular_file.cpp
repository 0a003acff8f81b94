#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
FileRead read_regular_file(const std::filesystem::path& file, std::size_t max_bytes, FinalLink final_link) {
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
    // One byte more than allowed tells a file that grew since fstat.
    r.bytes.resize(max_bytes + 1);
    size_t done = 0;
    while (done < r.bytes.size()) {
        const ssize_t n = ::read(fd, r.bytes.data() + done, r.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return FileRead::failed(std::string("cannot read: ") + std::strerror(e));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done > max_bytes) return FileRead::unsuitable("is larger than " + std::to_string(max_bytes) + " bytes");
    r.bytes.resize(done);
    return r;
}

}  // namespace kavri::platform
