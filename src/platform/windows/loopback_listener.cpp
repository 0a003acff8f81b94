#include "platform/loopback_listener.h"

#include "platform/platform_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kavri::platform {

namespace {

std::string system_error() {
    const int code = ::WSAGetLastError();
    char* text = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text ? text : "";
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // For a port already in use this gives "[WinError 10048] " and the system's text, without its
    // line break.
    return "[WinError " + std::to_string(code) + "] " + message;
}

void set_nonblocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

// Winsock must be started once per process before any socket call.
void ensure_winsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

}  // namespace

struct LoopbackListener::Impl {
    struct Connection {
        ConnectionId id;
        SOCKET socket;
    };
    SOCKET listen_socket = INVALID_SOCKET;
    int port = 0;
    ConnectionId next_id = 1;
    std::vector<Connection> connections;  // oldest first
    std::string buffer;

    std::vector<Connection>::iterator find(ConnectionId id) {
        return std::find_if(connections.begin(), connections.end(), [id](const Connection& c) { return c.id == id; });
    }
    void drop(std::vector<Connection>::iterator it) {
        ::closesocket(it->socket);
        connections.erase(it);
    }
};

LoopbackListener::LoopbackListener(int port) : impl_(std::make_unique<Impl>()) {
    if (port < 0 || port > 65535) throw PlatformError("port out of range: " + std::to_string(port));
    ensure_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw PlatformError(system_error());
    // No other socket may share the port while this one listens.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
        // Taken before closesocket, which may replace the last error.
        const std::string message = system_error();
        ::closesocket(s);
        throw PlatformError(message);
    }
    // Port 0 lets the system choose, so the real number is read back from the bound socket.
    int len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    set_nonblocking(s);
    impl_->listen_socket = s;
    impl_->port = ::ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    for (auto& c : impl_->connections) ::closesocket(c.socket);
    if (impl_->listen_socket != INVALID_SOCKET) ::closesocket(impl_->listen_socket);
}

int LoopbackListener::port() const { return impl_->port; }

std::size_t LoopbackListener::open_connections() const { return impl_->connections.size(); }

void LoopbackListener::poll(std::chrono::milliseconds wait, std::size_t max_connections,
                            const std::function<void(const Activity&)>& on_activity) {
    Impl& d = *impl_;
    std::vector<WSAPOLLFD> fds;
    fds.push_back({d.listen_socket, POLLRDNORM, 0});
    for (const auto& c : d.connections) fds.push_back({c.socket, POLLRDNORM, 0});
    const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(wait.count()));
    if (ready <= 0) return;

    // Ids, not iterators or indexes: a drop, or a callback that closes a connection, shifts the
    // vector. `fds[0]` is the listener, so `fds[i]` belongs to `connections[i - 1]`.
    std::vector<ConnectionId> ids;
    for (size_t i = 1; i < fds.size(); ++i) {
        // Hang-ups and errors count too; `recv` then tells which it was.
        if (fds[i].revents != 0) ids.push_back(d.connections[i - 1].id);
    }
    for (ConnectionId id : ids) {
        auto it = d.find(id);
        if (it == d.connections.end()) continue;
        char chunk[4096];
        // One read per connection and poll, so a busy client can't hold up the others: 10000
        // waiting bytes take at least three polls, such as 4096, 4096 and 1808.
        const int n = ::recv(it->socket, chunk, static_cast<int>(sizeof chunk), 0);
        if (n > 0) {
            d.buffer.assign(chunk, static_cast<size_t>(n));
            Activity a;
            a.id = id;
            a.bytes = d.buffer;
            on_activity(a);
        } else if (n == 0 || !would_block()) {
            // Dropped before the callback, so by then the id is unknown and `open_connections` no
            // longer counts it.
            d.drop(it);
            Activity a;
            a.id = id;
            a.closed = true;
            on_activity(a);
        }
    }

    if (fds[0].revents & POLLRDNORM) {
        // Accepts until the queue is empty, which the non-blocking listener reports as
        // INVALID_SOCKET instead of waiting.
        for (;;) {
            const SOCKET s = ::accept(d.listen_socket, nullptr, nullptr);
            if (s == INVALID_SOCKET) break;
            set_nonblocking(s);
            // Room is made first. With a limit of 2 and connections 5 and 6 open, a new client
            // gets 5 closed and reported, then becomes 7; a limit of 0 means none.
            if (max_connections > 0 && d.connections.size() >= max_connections) {
                const ConnectionId oldest = d.connections.front().id;
                d.drop(d.connections.begin());
                Activity gone;
                gone.id = oldest;
                gone.closed = true;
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
    // One deadline for the whole reply, however many waits it takes.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    size_t sent = 0;
    while (sent < data.size()) {
        const int n = ::send(it->socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && would_block()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            WSAPOLLFD p{it->socket, POLLWRNORM, 0};
            if (::WSAPoll(&p, 1, static_cast<INT>(left.count())) > 0) continue;
        }
        break;
    }
    ::shutdown(it->socket, SD_SEND);
    // Closing with unread input makes Windows reset the connection, which could cost the client
    // the end of the reply, so up to 16 * 4096 = 65536 bytes already received are read away. The
    // socket doesn't block, so this adds no wait.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(it->socket, sink, static_cast<int>(sizeof sink), 0) > 0; ++i) {
    }
    d.drop(it);
    // True means the system took every byte, not that the client has read them.
    return sent == data.size();
}

void LoopbackListener::close(ConnectionId id) {
    auto it = impl_->find(id);
    if (it != impl_->connections.end()) impl_->drop(it);
}

}  // namespace kavri::platform
