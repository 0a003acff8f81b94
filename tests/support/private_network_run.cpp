// private_network_run <program> [args...]
// Runs the program in a network namespace of its own with only the loopback
// interface, brought up. Tests that must bind a fixed port (the Google
// listener's 9089) run under it, so suites of other checkouts, parallel test
// cases and the CI machine never meet on that port. As root the namespace is
// made directly; otherwise (or where root lacks the right) inside a new user
// namespace that maps the caller to itself. A failure to isolate ends with
// status 1: the test fails instead of running unisolated.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "private_network_run: unshare: %s\n", std::strerror(errno));
        return false;
    }
    // The caller stays itself inside: files it writes keep their owner.
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        std::fprintf(stderr, "private_network_run: id maps: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    if (!ok) std::fprintf(stderr, "private_network_run: loopback up: %s\n", std::strerror(errno));
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: private_network_run <program> [args...]\n");
        return 2;
    }
    if (!enter_private_network() || !bring_loopback_up()) return 1;
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "private_network_run: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
