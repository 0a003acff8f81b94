// Runs a test program in a network namespace of its own, with only the
// loopback interface, brought up:
//   in_private_network <program> [args...]
// The core's HTTP inbound starts at a fixed port (8080); suites of other
// checkouts running at the same moment then can't take it between a port
// probe and the core's bind. Fails loudly where a namespace can't be made.
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("in_private_network: unshare(CLONE_NEWNET)");
        return 3;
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
