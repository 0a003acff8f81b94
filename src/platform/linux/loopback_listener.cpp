#include "platform/loopback_listener.h"

#include "platform/platform_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kavri::platform {

namespace {

// Reads errno before anything else can change it, so call it right after the failed call.
std::string system_error() {
    const int code = errno;
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Clamped at zero because a negative timeout would make poll wait without limit.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

struct LoopbackListener::Impl {
    struct Connection {
        ConnectionId id;
        int fd;
    };
    int listen_fd = -1;
    int port = 0;
    // Ids only count up, whereas the kernel reuses descriptors, so a late call with an old id
    // can't hit a newer connection.
    ConnectionId next_id = 1;
    std::vector<Connection> connections;  // oldest first
    std::string buffer;

    std::vector<Connection>::iterator find(ConnectionId id) {
        return std::find_if(connections.begin(), connections.end(), [id](const Connection& c) { return c.id == id; });
    }
    // Erasing keeps the rest in order, so the front stays the oldest, but it invalidates `it` and
    // the iterators after it.
    void drop(std::vector<Connection>::iterator it) {
        ::close(it->fd);
        connections.erase(it);
    }
};

LoopbackListener::LoopbackListener(int port) : impl_(std::make_unique<Impl>()) {
    if (port < 0 || port > 65535) throw PlatformError("port out of range: " + std::to_string(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        // The text is built before close, which may overwrite errno. The descriptor isn't in impl_
        // yet, so it has to be closed here.
        const std::string message = system_error();
        ::close(fd);
        throw PlatformError(message);
    }
    // Port 0 lets the kernel pick a free port; reading the address back gives the real number for
    // port().
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The accept loop in poll runs until no connection is waiting; on a blocking socket it would
    // hang there.
    set_nonblocking(fd);
    impl_->listen_fd = fd;
    impl_->port = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    for (auto& c : impl_->connections) ::close(c.fd);
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

int LoopbackListener::port() const { return impl_->port; }

std::size_t LoopbackListener::open_connections() const { return impl_->connections.size(); }

void LoopbackListener::poll(std::chrono::milliseconds wait, std::size_t max_connections,
                            const std::function<void(const Activity&)>& on_activity) {
    Impl& d = *impl_;
    std::vector<pollfd> fds;
    // The listener takes slot 0, so fds[i] belongs to connections[i - 1]. That holds only until a
    // connection is dropped or added, which is why ids are collected before any callback runs.
    fds.push_back({d.listen_fd, POLLIN, 0});
    for (const auto& c : d.connections) fds.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready <= 0) return;

    // Bytes first, on the connections that were open before this round.
    std::vector<ConnectionId> ids;
    for (size_t i = 1; i < fds.size(); ++i) {
        // Any event counts, hang-ups and errors included; recv then finds out which it was.
        if (fds[i].revents != 0) ids.push_back(d.connections[i - 1].id);
    }
    for (ConnectionId id : ids) {
        // Looked up afresh because an earlier callback may have closed this connection.
        auto it = d.find(id);
        if (it == d.connections.end()) continue;
        char chunk[4096];
        // One read per connection and round: 10000 waiting bytes take at least three rounds, and
        // poll reports the remainder again next time.
        const ssize_t n = ::recv(it->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            d.buffer.assign(chunk, static_cast<size_t>(n));
            Activity a;
            a.id = id;
            a.bytes = d.buffer;
            on_activity(a);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // Dropped before the callback, so open_connections() no longer counts it when the
            // owner hears of the closing.
            d.drop(it);
            Activity a;
            a.id = id;
            a.closed = true;
            on_activity(a);
        }
    }

    if (fds[0].revents & POLLIN) {
        for (;;) {
            const int fd = ::accept4(d.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            // Zero means no limit. With a limit of 2 and ids 1 and 2 open, a third connection
            // closes 1, reports that, and then opens as 3.
            if (max_connections > 0 && d.connections.size() >= max_connections) {
                const ConnectionId oldest = d.connections.front().id;
                d.drop(d.connections.begin());
                Activity gone;
                gone.id = oldest;
                gone.closed = true;
                on_activity(gone);
            }
            d.connections.push_back({d.next_id++, fd});
            Activity a;
            a.id = d.connections.back().id;
            // Bytes were handled earlier in the round, so data on a new connection is reported by
            // a later call at the soonest.
            a.opened = true;
            on_activity(a);
        }
    }
}

bool LoopbackListener::reply_and_close(ConnectionId id, std::string_view data, std::chrono::milliseconds wait) {
    Impl& d = *impl_;
    auto it = d.find(id);
    if (it == d.connections.end()) return false;
    // One deadline covers the whole reply, however many partial sends it takes.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    size_t sent = 0;
    while (sent < data.size()) {
        // Without MSG_NOSIGNAL a peer that has gone away would raise SIGPIPE instead of returning
        // an error.
        const ssize_t n = ::send(it->fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{it->fd, POLLOUT, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) > 0) continue;
        }
        break;
    }
    // Half-close first so a peer that is still sending gets the answer
    // before the reset that closing with unread bytes would cause.
    ::shutdown(it->fd, SHUT_WR);
    char sink[4096];
    // Discards at most 16 * 4096 = 65536 bytes and stops early when nothing is waiting, so a peer
    // that keeps sending can't hold this up.
    for (int i = 0; i < 16 && ::recv(it->fd, sink, sizeof sink, 0) > 0; ++i) {
    }
    // The connection ends even after a partial send. True means the kernel took all the data, not
    // that the peer received it.
    d.drop(it);
    return sent == data.size();
}

// The callback isn't told of this closing, and an unknown id is ignored.
void LoopbackListener::close(ConnectionId id) {
    auto it = impl_->find(id);
    if (it != impl_->connections.end()) impl_->drop(it);
}

}  // namespace kavri::platform
