// devcore: the stand-in for the Xray core, run by the engine exactly as the
// real one ("-config stdin:"). It reads the whole configuration from stdin,
// checks its shape, says "started" once it listens and serves the HTTP
// inbound as a forwarding proxy (CONNECT and absolute-form requests) to
// loopback destinations only; everything else is refused with 403.
//
// Test knobs (environment):
//   DEVCORE_FLOOD_BYTES=N      after starting, write N bytes of lines on both
//                              stdout and stderr, then "flood done" on stdout
//   DEVCORE_STDERR_TEXT=text   one line on stderr after starting
//   DEVCORE_IGNORE_SIGTERM=1   only SIGKILL ends it
//   DEVCORE_EXIT_AT_ONCE=text  read the configuration, write text on stderr
//                              and exit with status 1, as a core rejecting it
//   DEVCORE_REFUSE_BIND=1      fail to listen, as on a taken port, and exit 1
//   DEVCORE_BIND_DELAY_MS=N    wait N ms before binding (a slow start)
//   DEVCORE_EXIT_AFTER_MS=N    exit N ms after it listens, with status
//                              DEVCORE_EXIT_CODE (default 3)
//   DEVCORE_NEVER_LISTEN=1     say "started" and never listen, living on
//   DEVCORE_STOP_LISTENING_AFTER_MS=N
//                              close its listener N ms after it listens and
//                              live on, as a core whose inbound died

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
// The same program for Windows (staged as core\win\xray.exe): Winsock under
// the few POSIX names used below. The engine ends the core with
// TerminateProcess there, so there is no SIGTERM to handle.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
using ssize_t = long long;
// Winsock has neither of these flags; zero makes them vanish when they are passed to send or OR-ed
// into the socket type, so the shared code below needs no platform branches.
constexpr int MSG_NOSIGNAL = 0;
constexpr int SOCK_CLOEXEC = 0;
constexpr int SHUT_WR = SD_SEND;
constexpr int SHUT_RDWR = SD_BOTH;
#define poll WSAPoll
inline int close(SOCKET s) { return closesocket(s); }
// Winsock takes the length as an int, hence the cast from size_t here and in send_some.
inline ssize_t recv_some(SOCKET s, char* data, size_t size) { return ::recv(s, data, static_cast<int>(size), 0); }
inline ssize_t send_some(SOCKET s, const char* data, size_t size, int flags) {
    return ::send(s, data, static_cast<int>(size), flags);
}
using socket_t = SOCKET;
// SOCKET is unsigned on Windows, so a failed socket is recognised by comparing with this value and
// not by testing for less than zero.
constexpr socket_t kNoSocket = INVALID_SOCKET;
std::string socket_error() { return "WSA error " + std::to_string(WSAGetLastError()); }
// Ends the process without running static destructors or atexit handlers, because it is called
// from a timer thread while the main thread and client threads may still be running.
[[noreturn]] void exit_now(int status) { ::ExitProcess(static_cast<UINT>(status)); }
[[noreturn]] void wait_forever() {
    for (;;) ::Sleep(INFINITE);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
inline ssize_t recv_some(int s, char* data, size_t size) { return ::recv(s, data, size, 0); }
inline ssize_t send_some(int s, const char* data, size_t size, int flags) { return ::send(s, data, size, flags); }
using socket_t = int;
constexpr socket_t kNoSocket = -1;
std::string socket_error() { return std::strerror(errno); }
[[noreturn]] void exit_now(int status) { ::_exit(status); }
[[noreturn]] void wait_forever() {
    // pause returns after a signal handler has run, so only the loop makes this truly endless.
    for (;;) ::pause();
}
#endif

namespace {

// Line and newline go out in a single fputs, so lines from different threads don't get mixed. The
// flush matters because stdout is fully buffered when it is a pipe, and the reader would otherwise
// not see the line yet.
void say(FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

[[noreturn]] void refuse_config(const std::string& why) {
    say(stderr, "Failed to start: " + why);
    std::exit(1);
}

// send may take only part of the data, so the pointer and the remaining size move on until nothing
// is left. False means the peer can't be written to any more, with some of the data possibly
// already sent; size 0 succeeds at once. MSG_NOSIGNAL makes a closed peer an error return on
// POSIX, where SIGPIPE would otherwise end the process.
bool send_all(socket_t fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send_some(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool send_all(socket_t fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

// Only 127.0.0.0/8 and the name "localhost": no name is ever looked up, so
// nothing leaves the machine.
bool loopback_address(const std::string& host, in_addr& out) {
    if (host == "localhost") {
        out.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    // inet_pton takes dotted IPv4 text only, so "example.com" and "::1" both end here as not
    // loopback.
    if (inet_pton(AF_INET, host.c_str(), &out) != 1) return false;
    return (ntohl(out.s_addr) >> 24) == 127;
}

// Splits at the last colon: "localhost:8080" gives "localhost" and 8080, while "localhost" alone
// keeps default_port. On false, host and port may already have been written and must not be used.
bool split_host_port(const std::string& authority, int default_port, std::string& host, int& port) {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = default_port;
    if (colon != std::string::npos) {
        const std::string p = authority.substr(colon + 1);
        char* end = nullptr;
        const long v = std::strtol(p.c_str(), &end, 10);
        // Refuses "host:" (empty), "80a" (strtol stops at the a), 0, negatives and 70000. A number
        // too big for long is clamped by strtol and fails the range check too.
        if (p.empty() || *end != '\0' || v <= 0 || v > 65535) return false;
        port = static_cast<int>(v);
    }
    return !host.empty();
}

// The caller owns the returned socket and must close it; on failure nothing is left open.
socket_t connect_to(const in_addr& address, int port) {
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == kNoSocket) return kNoSocket;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return kNoSocket;
    }
    return fd;
}

// Copies bytes both ways until both directions have ended or a write fails. It closes neither
// socket; that stays with serve_client.
void relay(socket_t a, socket_t b) {
    bool a_open = true, b_open = true;
    char buf[16384];
    while (a_open || b_open) {
        pollfd fds[2] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0}, {b, static_cast<short>(b_open ? POLLIN : 0), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            const socket_t from = i == 0 ? a : b;
            const socket_t to = i == 0 ? b : a;
            bool& open = i == 0 ? a_open : b_open;
            // POLLHUP and POLLERR count as readable, so that the recv below runs and reports the
            // end or the error, which closes that direction.
            if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = recv_some(from, buf, sizeof buf);
            if (n <= 0) {
                // Only this direction ends. The shutdown passes the end of input on, so a client
                // that has finished sending can still receive the rest of the answer from the
                // other side.
                open = false;
                ::shutdown(to, SHUT_WR);
            } else if (!send_all(to, buf, static_cast<size_t>(n))) {
                return;
            }
        }
    }
}

void reply_status(socket_t client, const char* status) {
    send_all(client, std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Runs on its own detached thread and owns client: each return path closes it. Reads the request
// head, checks the target, connects upstream, then hands both sockets to relay.
void serve_client(socket_t client) {
    std::string head;
    char buf[4096];
    size_t end;
    // The whole head is searched again after each read, since the blank line may be split across
    // two reads.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv_some(client, buf, sizeof buf);
        // The size is tested before appending, so the head can exceed 65536 by up to one buffer
        // before the connection is dropped without a reply.
        if (n <= 0 || head.size() > 65536) {
            close(client);
            return;
        }
        head.append(buf, static_cast<size_t>(n));
    }
    // Bytes after the blank line were read along with the head: the start of a body, or early
    // tunnel data. They must be copied out before the resize discards them.
    const std::string rest = head.substr(end + 4);
    // Keeps the CRLF of the last header line, so that each line in head ends in one and the header
    // loop below always finds it.
    head.resize(end + 2);

    const size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t s1 = request_line.find(' ');
    const size_t s2 = request_line.rfind(' ');
    // Fewer than two spaces means no method, target and version: with none both positions are
    // npos, with one they are equal.
    if (s1 == std::string::npos || s2 == s1) {
        reply_status(client, "400 Bad Request");
        close(client);
        return;
    }
    const std::string method = request_line.substr(0, s1);
    const std::string target = request_line.substr(s1 + 1, s2 - s1 - 1);
    const std::string version = request_line.substr(s2 + 1);

    std::string host, path = "/";
    int port = 0;
    bool ok;
    if (method == "CONNECT") {
        ok = split_host_port(target, 443, host, port);
    } else if (target.compare(0, 7, "http://") == 0) {
        const size_t slash = target.find('/', 7);
        const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
        if (slash != std::string::npos) path = target.substr(slash);
        ok = split_host_port(authority, 80, host, port);
    } else {
        ok = false;
    }
    if (!ok) {
        reply_status(client, "400 Bad Request");
        close(client);
        return;
    }
    in_addr address{};
    // Checked before connecting, so a refused destination is never contacted.
    if (!loopback_address(host, address)) {
        reply_status(client, "403 Forbidden");
        close(client);
        return;
    }
    const socket_t upstream = connect_to(address, port);
    if (upstream == kNoSocket) {
        reply_status(client, "502 Bad Gateway");
        close(client);
        return;
    }
    if (method == "CONNECT") {
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
        // Origin form upstream, one request per connection.
        std::string forwarded = method + " " + path + " " + version + "\r\n";
        // Starts after the request line, which is rebuilt above; a request without headers leaves
        // pos at head.size() and skips the loop.
        size_t pos = line_end + 2;
        while (pos < head.size()) {
            const size_t e = head.find("\r\n", pos);
            const std::string header = head.substr(pos, e - pos);
            pos = e + 2;
            std::string name = header.substr(0, header.find(':'));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // These headers concern only the client's own connection. They are dropped so that the
            // single "Connection: close" added below stands alone; an upstream that honours it
            // closes after its answer, which lets relay finish.
            if (name == "proxy-connection" || name == "connection" || name == "keep-alive") continue;
            forwarded += header + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n";
        send_all(upstream, forwarded);
    }
    // Has to go out before relay starts, or later bytes from the client would overtake these.
    if (!rest.empty()) send_all(upstream, rest);
    relay(client, upstream);
    close(upstream);
    close(client);
}

// Writes bytes to each stream, newlines included, in lines of at most 100. With 250, each stream
// gets 100, 100 and 50.
void flood(size_t bytes) {
    const std::string line(99, 'x');
    size_t out_left = bytes, err_left = bytes;
    // Interleaved, so a reader that drains only one stream stalls us.
    while (out_left > 0 || err_left > 0) {
        for (size_t* left : {&out_left, &err_left}) {
            if (*left == 0) continue;
            // At least 1, because finished streams were skipped above, so n - 1 can't wrap around.
            const size_t n = std::min(*left, line.size() + 1);
            std::string chunk = line.substr(0, n - 1) + "\n";
            std::fwrite(chunk.data(), 1, chunk.size(), left == &out_left ? stdout : stderr);
            *left -= n;
        }
    }
    std::fflush(stderr);
    say(stdout, "flood done");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "-config" || std::string(argv[2]) != "stdin:") {
        say(stderr, "usage: xray -config stdin:");
        return 2;
    }
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        say(stderr, "WSAStartup failed");
        return 1;
    }
#else
    if (std::getenv("DEVCORE_IGNORE_SIGTERM")) {
        std::signal(SIGTERM, SIG_IGN);
    } else {
        struct sigaction sa{};
        // Only async-signal-safe calls are allowed in a handler, hence _exit. Status 0 makes a
        // stop by SIGTERM look like a normal end.
        sa.sa_handler = [](int) { ::_exit(0); };
        sigaction(SIGTERM, &sa, nullptr);
    }
#endif

    // Reads until end of file, so nothing further happens until the writer closes its end of the
    // pipe.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (const char* why = std::getenv("DEVCORE_EXIT_AT_ONCE")) {
        say(stderr, why);
        return 1;
    }
    // The false turns parse exceptions off; bad input gives a discarded value, tested on the next
    // line.
    const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) refuse_config("configuration is not a JSON object");
    for (const char* key : {"inbounds", "outbounds"}) {
        // contains must come first: config is const, and operator[] on a const object requires the
        // key to exist.
        if (!config.contains(key) || !config[key].is_array() || config[key].empty())
            refuse_config(std::string("configuration has no \"") + key + "\"");
    }
    if (!config.contains("routing") || !config["routing"].is_object()) refuse_config("configuration has no \"routing\"");

    int port = -1;
    std::string listen_host = "127.0.0.1";
    // The last matching inbound sets the port. listen_host changes only when a match has a
    // "listen" string.
    for (const auto& in : config["inbounds"]) {
        if (in.is_object() && in.value("protocol", "") == "http" && in.contains("port") && in["port"].is_number_integer()) {
            port = in["port"].get<int>();
            if (in.contains("listen") && in["listen"].is_string()) listen_host = in["listen"].get<std::string>();
        }
    }
    // Also catches the case of no match, where port is still -1.
    if (port <= 0 || port > 65535) refuse_config("configuration has no HTTP inbound with a port");
    in_addr listen_address{};
    if (!loopback_address(listen_host, listen_address)) refuse_config("HTTP inbound does not listen on loopback");

    if (const char* delay = std::getenv("DEVCORE_BIND_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(delay, nullptr, 10)));
    if (std::getenv("DEVCORE_REFUSE_BIND"))
        refuse_config("can't listen on " + listen_host + ":" + std::to_string(port) + ": refused by DEVCORE_REFUSE_BIND");
    if (std::getenv("DEVCORE_NEVER_LISTEN")) {
        say(stdout, "Xray 1.8.24 (devcore) started, but never listens on " + listen_host + ":" + std::to_string(port));
        wait_forever();
    }

    const socket_t server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let it share a port another program
    // listens on; the exclusive use is what a real core gets.
    const int one = 1;
    setsockopt(server, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
#else
    const int one = 1;
    // Lets a restarted process bind the port while connections of the previous one are still in
    // TIME_WAIT.
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = listen_address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(server, 64) != 0)
        refuse_config("can't listen on " + listen_host + ":" + std::to_string(port) + ": " + socket_error());

    // Said only after listen has succeeded, so a reader of this line can connect at once; the
    // connection queues until accept takes it.
    say(stdout, "Xray 1.8.24 (devcore) started, HTTP proxy on " + listen_host + ":" + std::to_string(port));
    if (const char* t = std::getenv("DEVCORE_STDERR_TEXT")) say(stderr, t);
    // Runs on the main thread, so until the flood is drained no client is accepted and the timers
    // below don't start.
    if (const char* b = std::getenv("DEVCORE_FLOOD_BYTES")) flood(std::strtoull(b, nullptr, 10));
    if (const char* after = std::getenv("DEVCORE_EXIT_AFTER_MS")) {
        const long ms = std::strtol(after, nullptr, 10);
        const char* code = std::getenv("DEVCORE_EXIT_CODE");
        const int status = code ? static_cast<int>(std::strtol(code, nullptr, 10)) : 3;
        std::thread([ms, status] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            say(stderr, "devcore: exiting as told (status " + std::to_string(status) + ")");
            exit_now(status);
        }).detach();
    }

    if (const char* after = std::getenv("DEVCORE_STOP_LISTENING_AFTER_MS")) {
        const long ms = std::strtol(after, nullptr, 10);
        // Captures by value, since the thread is detached and outlives this block.
        std::thread([ms, server] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            say(stderr, "devcore: no longer listening, as told");
            ::shutdown(server, SHUT_RDWR);  // wakes the accept below
            close(server);
        }).detach();
    }

    for (;;) {
#ifdef _WIN32
        const socket_t client = ::accept(server, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            if (WSAGetLastError() == WSAECONNRESET) continue;
            // With this knob set, a failing accept is taken as the expected closing of the
            // listener: the process lives on, and client threads already running carry on.
            if (std::getenv("DEVCORE_STOP_LISTENING_AFTER_MS")) wait_forever();
            say(stderr, "accept: " + socket_error());
            return 1;
        }
#else
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // An interrupted call or a client that gave up before being accepted says nothing
            // about the listener, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (std::getenv("DEVCORE_STOP_LISTENING_AFTER_MS")) wait_forever();
            say(stderr, std::string("accept: ") + std::strerror(errno));
            return 1;
        }
#endif
        std::thread(serve_client, client).detach();
    }
}
