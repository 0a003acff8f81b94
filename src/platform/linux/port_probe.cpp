#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A refused connection on loopback is answered at once; this only bounds a
// listener whose queue is full.
constexpr int kConnectWaitMs = 100;

}  // namespace

bool can_bind_loopback(int port) {
    if (port < 0 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

bool loopback_accepts(int port) {
    if (port <= 0 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = loopback(port);
    bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        accepted = ::poll(&p, 1, kConnectWaitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                   error == 0;
    }
    ::close(fd);
    return accepted;
}

namespace {

constexpr unsigned int kLoopbackAsKernelPrints = 0x0100007Fu;  // 127.0.0.1 in network order, read as a number

bool is_ours(unsigned int address) { return address == kLoopbackAsKernelPrints || address == 0; }

// The same from the kernel's socket diagnostics, asked for listening sockets
// only: the kernel then looks at its table of listeners alone. Reading
// /proc/net/tcp walks every bucket of the table of connections of the whole
// machine, which on a machine with much memory costs milliseconds even when
// it shows two lines. False when the diagnostics can't be asked.
bool listening_inodes_by_diagnostics(int port, std::vector<unsigned long>& inodes) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask)) {
        ::close(fd);
        return false;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                inodes.clear();
                return false;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(socket->id.idiag_sport) == port && is_ours(socket->id.idiag_src[0]))
                inodes.push_back(socket->idiag_inode);
        }
    }
    ::close(fd);
    inodes.clear();
    return false;
}

// The inodes of the listening TCP sockets on `port` at 127.0.0.1 or at any
// address, from /proc/net/tcp ("local_address" in hex, state 0A = LISTEN).
bool listening_inodes_by_table(int port, std::vector<unsigned long>& inodes) {
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table) return false;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, table)) {
        if (header) {
            header = false;
            continue;
        }
        unsigned int address = 0, local_port = 0, state = 0;
        unsigned long inode = 0;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*d: %8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*d %lu", &address, &local_port,
                        &state, &inode) != 4)
            continue;
        if (state == 0x0A && static_cast<int>(local_port) == port && is_ours(address)) inodes.push_back(inode);
    }
    std::fclose(table);
    return true;
}

bool listening_inodes(int port, std::vector<unsigned long>& inodes) {
    return listening_inodes_by_diagnostics(port, inodes) || listening_inodes_by_table(port, inodes);
}

}  // namespace

ListenerOwner loopback_listener_owner(int port, long pid) {
    std::vector<unsigned long> inodes;
    if (!listening_inodes(port, inodes)) return ListenerOwner::Unknown;
    if (inodes.empty()) return ListenerOwner::Nobody;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) return ListenerOwner::Other;  // gone, so it holds nothing
    bool owned = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[64];
        const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
        for (unsigned long listening : inodes) owned = owned || listening == inode;
    }
    ::closedir(dir);
    return owned ? ListenerOwner::Process : ListenerOwner::Other;
}

}  // namespace kavri::platform
