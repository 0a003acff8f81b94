// Runs a test program in a network namespace of its own, with only the
// loopback interface, brought up:
//   in_private_network <program> [args...]
// The core's HTTP inbound starts at a fixed port (8080); suites of other
// checkouts running at the same moment then can't take it between a port
// probe and the core's bind. Fails loudly where a namespace can't be made.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            std::perror("in_private_network: unshare(CLONE_NEWNET)");
            return 3;
        }
    } else {
        // Without root, a user namespace first; the user keeps its own id in
        // it, so the test program sees the same user as outside.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            std::perror("in_private_network: unshare(CLONE_NEWUSER | CLONE_NEWNET)");
            return 3;
        }
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            std::fprintf(stderr, "in_private_network: can't map the user into the new namespace\n");
            return 3;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        std::perror("in_private_network: reading the loopback's flags");
        return 4;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        std::perror("in_private_network: bringing the loopback up");
        return 5;
    }
    ::close(fd);
    ::execv(argv[1], argv + 1);
    std::perror("in_private_network: exec");
    return 127;
}
