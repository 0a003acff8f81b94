#pragma once
// A process of another user on this machine: `body` runs in a child that
// has become uid and gid 65534 ("nobody"), and each line it writes to `out`
// comes back to the test. Making one needs root (a test without it skips).
// Also a listening local socket bound at a path, which such a process (or
// the test) can put where the client looks.

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavri::testing {

constexpr uid_t kOtherUser = 65534;

inline bool can_be_another_user() { return ::geteuid() == 0; }

// A listening socket bound at `path`; -1 when it can't be.
inline int listen_at(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes `text` and a line end to `fd` (from the child).
inline void tell(int fd, const char* text) {
    (void)!::write(fd, text, std::strlen(text));
    (void)!::write(fd, "\n", 1);
}

class OtherUser {
public:
    explicit OtherUser(const std::function<void(int out)>& body) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
            body(p[1]);
            ::_exit(0);
        }
        ::close(p[1]);
        out_ = p[0];
    }
    ~OtherUser() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The next line the child wrote, waiting at most `timeout`; empty when
    // none came.
    std::string line(std::chrono::milliseconds timeout) {
        std::string got;
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
            char c;
            if (::read(out_, &c, 1) != 1 || c == '\n') break;
            got += c;
        }
        return got;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A squatter's body: listens at `path` and tells "listening", then for the
// first peer "met someone" and whether that peer said anything within 3 s
// ("heard something" / "heard nothing").
inline std::function<void(int)> squatter_at(const std::string& path) {
    return [path](int out) {
        const int fd = listen_at(path);
        if (fd < 0) {
            tell(out, "can't listen");
            ::_exit(4);
        }
        tell(out, "listening");
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) ::_exit(5);
        tell(out, "met someone");
        char buffer[64];
        pollfd p{peer, POLLIN, 0};
        const bool said = ::poll(&p, 1, 3000) > 0 && ::read(peer, buffer, sizeof buffer) > 0;
        tell(out, said ? "heard something" : "heard nothing");
        for (;;) ::pause();
    };
}

}  // namespace kavri::testing
