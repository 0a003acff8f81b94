/*
 * Wraps Winsock for loopback TCP in small functions that keep no state beyond the one-time Winsock
 * start. Sockets from `listen_on` and `accept_from` are non-blocking, so `receive` and `send_some`
 * return `WouldBlock` at once when they can't go on, and the caller can then wait with
 * `wait_readable` or `wait_writable`. The caller owns each returned socket and ends it with
 * `close_socket`.
 */
#include "platform/loopback_socket_impl.h"

#include "platform/platform_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace kavri::platform::loopback {

namespace {

std::string system_error() {
    const int code = ::WSAGetLastError();
    char* text = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text ? text : "";
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return "[WinError " + std::to_string(code) + "] " + message;
}

SOCKET handle_of(Socket s) { return static_cast<SOCKET>(s); }

void set_nonblocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// Has to follow the failed call directly: another socket call may replace the code.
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

Socket listen_on(int port, int& bound_port) {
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
        const std::string message = system_error();
        ::closesocket(s);
        throw PlatformError(message);
    }
    int len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    set_nonblocking(s);
    // For port 0 this is the port the system picked; otherwise it equals `port`.
    bound_port = ::ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket accept_from(Socket listener) {
    const SOCKET s = ::accept(handle_of(listener), nullptr, nullptr);
    // No client waiting and a failed accept look the same to the caller.
    if (s == INVALID_SOCKET) return kNoSocket;
    set_nonblocking(s);
    return static_cast<Socket>(s);
}

void close_socket(Socket socket) { ::closesocket(handle_of(socket)); }

void wait_readable(const std::vector<Socket>& sockets, std::vector<bool>& ready, int wait_ms) {
    std::vector<WSAPOLLFD> fds;
    for (Socket s : sockets) fds.push_back({handle_of(s), POLLRDNORM, 0});
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait_ms);
    // Cleared first, so after a timeout or a failed poll no socket counts as ready; `ready[i]`
    // belongs to `sockets[i]`.
    ready.assign(sockets.size(), false);
    // Hang-ups and errors count as ready too, so the next `receive` gets to report them.
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
}

Io receive(Socket socket, char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    const int n = ::recv(handle_of(socket), buffer, static_cast<int>(capacity), 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Io::Done;
    }
    // `Closed` covers an orderly end, where `recv` gives 0, as well as any error but would-block.
    // So `capacity` has to be above 0: an empty buffer would also give 0.
    return n == SOCKET_ERROR && would_block() ? Io::WouldBlock : Io::Closed;
}

Io send_some(Socket socket, const char* data, std::size_t size, std::size_t& sent) {
    sent = 0;
    const int n = ::send(handle_of(socket), data, static_cast<int>(size), 0);
    if (n > 0) {
        sent = static_cast<size_t>(n);
        return Io::Done;
    }
    return n == SOCKET_ERROR && would_block() ? Io::WouldBlock : Io::Closed;
}

bool wait_writable(Socket socket, int wait_ms) {
    WSAPOLLFD p{handle_of(socket), POLLWRNORM, 0};
    // Also true when the connection has failed; the next `send_some` then returns `Closed`.
    return ::WSAPoll(&p, 1, wait_ms) > 0;
}

// The peer sees the end of the stream, while `receive` still works until the socket is closed.
void shutdown_send(Socket socket) { ::shutdown(handle_of(socket), SD_SEND); }

}  // namespace kavri::platform::loopback
