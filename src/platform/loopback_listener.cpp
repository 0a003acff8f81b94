/*
 * Runs a set of loopback connections on one thread, without blocking on a single peer for longer
 * than the caller allows. poll waits on the listener and the open connections together, reads from
 * those that are ready, then accepts new ones and reports each event through the callback. The
 * callback may itself answer or close connections, so they are addressed by id and looked up again
 * before use.
 */
#include "platform/loopback_listener.h"

#include "platform/loopback_socket_impl.h"
#include "platform/platform_error.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kavri::platform {

namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0, so a passed deadline gives an immediate check instead of a negative time-out.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

struct LoopbackListener::Impl {
    struct Connection {
        ConnectionId id;
        loopback::Socket socket;
    };
    loopback::Socket listener = loopback::kNoSocket;
    int port = 0;
    // Ids only count up and are not reused, so an id kept after its connection is gone finds
    // nothing rather than a newer connection.
    ConnectionId next_id = 1;
    std::vector<Connection> connections;  // oldest first
    // Backs Activity::bytes, so the view outlives the local chunk it was read into.
    std::string buffer;

    std::vector<Connection>::iterator find(ConnectionId id) {
        return std::find_if(connections.begin(), connections.end(), [id](const Connection& c) { return c.id == id; });
    }
    // Closes the socket and erases the entry. `it` must not be end(), and iterators from it
    // onwards are invalid afterwards.
    void drop(std::vector<Connection>::iterator it) {
        loopback::close_socket(it->socket);
        connections.erase(it);
    }
};

LoopbackListener::LoopbackListener(int port) : impl_(std::make_unique<Impl>()) {
    if (port < 0 || port > 65535) throw PlatformError("port out of range: " + std::to_string(port));
    impl_->listener = loopback::listen_on(port, impl_->port);
}

LoopbackListener::~LoopbackListener() {
    for (auto& c : impl_->connections) loopback::close_socket(c.socket);
    if (impl_->listener != loopback::kNoSocket) loopback::close_socket(impl_->listener);
}

int LoopbackListener::port() const { return impl_->port; }

std::size_t LoopbackListener::open_connections() const { return impl_->connections.size(); }

void LoopbackListener::poll(std::chrono::milliseconds wait, std::size_t max_connections,
                            const std::function<void(const Activity&)>& on_activity) {
    Impl& d = *impl_;
    // The listener takes index 0, so ready[i] belongs to connections[i - 1]. That mapping holds
    // only until the first callback or drop, which is why ids are gathered before any are handled.
    std::vector<loopback::Socket> sockets{d.listener};
    for (const auto& c : d.connections) sockets.push_back(c.socket);
    std::vector<bool> ready;
    loopback::wait_readable(sockets, ready, static_cast<int>(wait.count()));

    // Bytes first, on the connections that were open before this round.
    std::vector<ConnectionId> ids;
    for (size_t i = 1; i < ready.size(); ++i) {
        if (ready[i]) ids.push_back(d.connections[i - 1].id);
    }
    for (ConnectionId id : ids) {
        auto it = d.find(id);
        // An earlier callback in this round may have closed this connection.
        if (it == d.connections.end()) continue;
        char chunk[4096];
        size_t got = 0;
        const loopback::Io io = loopback::receive(it->socket, chunk, sizeof chunk, got);
        Activity a;
        a.id = id;
        if (io == loopback::Io::Done) {
            d.buffer.assign(chunk, got);
            a.bytes = d.buffer;
            on_activity(a);
        } else if (io == loopback::Io::Closed) {
            // Dropped before the callback, which then sees a count without it.
            d.drop(it);
            a.closed = true;
            on_activity(a);
        }
    }

    if (!ready.empty() && ready[0]) {
        for (loopback::Socket s; (s = loopback::accept_from(d.listener)) != loopback::kNoSocket;) {
            // A limit of 0 means none. With a limit of 2 and connections 5 and 6 open, accepting 7
            // closes and reports 5 first, then adds 7.
            if (max_connections > 0 && d.connections.size() >= max_connections) {
                Activity gone;
                gone.id = d.connections.front().id;
                gone.closed = true;
                d.drop(d.connections.begin());
                on_activity(gone);
            }
            d.connections.push_back({d.next_id++, s});
            Activity a;
            a.id = d.connections.back().id;
            a.opened = true;
            on_activity(a);
        }
    }
}

bool LoopbackListener::reply_and_close(ConnectionId id, std::string_view data, std::chrono::milliseconds wait) {
    Impl& d = *impl_;
    auto it = d.find(id);
    if (it == d.connections.end()) return false;
    // One deadline covers the whole reply, so a peer that takes a few bytes at a time can't
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    size_t sent = 0;
    while (sent < data.size()) {
        size_t n = 0;
        const loopback::Io io = loopback::send_some(it->socket, data.data() + sent, data.size() - sent, n);
        sent += n;
        if (io == loopback::Io::Done) continue;
        if (io == loopback::Io::WouldBlock && loopback::wait_writable(it->socket, remaining_ms(deadline))) continue;
        break;
    }
    // Half-close, then read what the peer still sends, so closing with unread
    // bytes doesn't reset the connection before the answer has been read.
    loopback::shutdown_send(it->socket);
    char sink[4096];
    size_t got = 0;
    // At most 16 reads, or 64 KiB, so a peer that keeps sending can't hold the thread here. It
    // also ends as soon as nothing is waiting.
    for (int i = 0; i < 16 && loopback::receive(it->socket, sink, sizeof sink, got) == loopback::Io::Done; ++i) {
    }
    d.drop(it);
    return sent == data.size();
}

void LoopbackListener::close(ConnectionId id) {
    auto it = impl_->find(id);
    if (it != impl_->connections.end()) impl_->drop(it);
}

}  // namespace kavri::platform
