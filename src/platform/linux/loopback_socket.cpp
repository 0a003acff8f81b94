#include "platform/loopback_socket_impl.h"

#include "platform/platform_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kavri::platform::loopback {

namespace {

std::string system_error() {
    const int code = errno;
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code);
}

int fd_of(Socket s) { return static_cast<int>(s); }

// An interrupted call counts as "not now", so a signal doesn't make receive or send_some report
// Closed.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

Socket listen_on(int port, int& bound_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw PlatformError(system_error());
    // Lets a new attempt bind while connections of the previous listener
    // linger in TIME_WAIT; a second live listener on the port still fails.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string message = system_error();
        ::close(fd);
        throw PlatformError(message);
    }
    // With port 0 the kernel picks a free port, so the real number is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

Socket accept_from(Socket listener) {
    // Accepted sockets don't inherit the listener's nonblocking mode on Linux, so it is asked for
    // again.
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kNoSocket : fd;
}

void close_socket(Socket socket) { ::close(fd_of(socket)); }

void wait_readable(const std::vector<Socket>& sockets, std::vector<bool>& ready, int wait_ms) {
    std::vector<pollfd> fds;
    for (Socket s : sockets) fds.push_back({fd_of(s), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), wait_ms);
    ready.assign(sockets.size(), false);
    // A timeout or failed poll leaves all entries false. Errors and hang-ups count as ready too,
    // so that receive gets to report them.
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
}

Io receive(Socket socket, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    const ssize_t n = ::recv(fd_of(socket), buffer, capacity, 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Io::Done;
    }
    // Zero bytes means the peer finished sending, hence Closed; a capacity of 0 would look the
    // same.
    return n < 0 && would_block() ? Io::WouldBlock : Io::Closed;
}

Io send_some(Socket socket, const char* data, std::size_t size, std::size_t& sent) {
    sent = 0;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE. The kernel may
    // take only part of the data, so continue from sent.
    const ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL);
    if (n > 0) {
        sent = static_cast<size_t>(n);
        return Io::Done;
    }
    return n < 0 && would_block() ? Io::WouldBlock : Io::Closed;
}

bool wait_writable(Socket socket, int wait_ms) {
    pollfd p{fd_of(socket), POLLOUT, 0};
    return ::poll(&p, 1, wait_ms) > 0;
}

void shutdown_send(Socket socket) { ::shutdown(fd_of(socket), SHUT_WR); }

}  // namespace kavri::platform::loopback
