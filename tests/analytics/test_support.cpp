/*
 * Provides loopback servers with chosen kinds of misbehaviour, temporary folders and a way to run
 * a child process and collect its output. The servers share one helper that binds a port picked by
 * the kernel; SilentHost and ResettingFront then accept connections on a thread of their own until
 * their destructor shuts the listening socket down and joins it. ResettingFront reads a whole
 * request before it decides between a reset and a relay, so the client has always sent everything
 * by then. Most failures during set-up throw, which ends the test that asked for the object.
 */
#include "analytics/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable; run_child copies the inherited
// environment from it.
extern char** environ;

namespace kavri::analytics::testing {
namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname then reads the choice
// back, so tests running side by side don't collide. The socket isn't listening yet, and the
// caller has to close it. Close-on-exec keeps it out of the children that run_child starts.
int bound_loopback_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string loopback_host(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kavri-analytics-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

// Holding the bound socket for the object's lifetime keeps the port from being given to another
// program that might answer on it.
RefusingHost::RefusingHost() { fd_ = bound_loopback_socket(port_); }
RefusingHost::~RefusingHost() { ::close(fd_); }
std::string RefusingHost::host() const { return loopback_host(port_); }

SilentHost::SilentHost() {
    fd_ = bound_loopback_socket(port_);
    if (::listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
    // Started last, when the socket is listening and the other members exist, because the thread
    // uses them through this.
    thread_ = std::thread([this] {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            // After the destructor's shutdown accept fails, and that ends the loop.
            if (c < 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            accepted_.push_back(c);  // held open, never read from
            // Counted after the socket is stored: once wait_for_connection has returned true,
            // wait_until_clients_closed has a connection to look at.
            ++connections_;
        }
    });
}

// The thread is joined before the listening socket is closed, so it can't call accept on a
// descriptor number that has been reused. After the join nothing else touches accepted_, so no
// lock is needed.
SilentHost::~SilentHost() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(fd_);
    for (int c : accepted_) ::close(c);
}

std::string SilentHost::host() const { return loopback_host(port_); }

// Polls the atomic counter every 5 ms. The count is looked at before the clock, so a zero timeout
// still gives one check.
bool SilentHost::wait_for_connection(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (connections_ == 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// With no connection accepted yet this returns true at once, so wait_for_connection should come
// first. The lock is dropped before each pause so that the accept thread can add connections in
// between.
bool SilentHost::wait_until_clients_closed(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool all_closed = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int c : accepted_) {
                // Read what was sent (never answered) until the close or "nothing yet".
                char buffer[4096];
                ssize_t n;
                while ((n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                }
                // Zero is an orderly close. EAGAIN or EWOULDBLOCK means that the client is still
                // connected and has nothing more to read; other errors, such as a reset, count as
                // closed.
                const bool closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                if (!closed) all_closed = false;
            }
        }
        if (all_closed) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// Everything up to the end of the headers and the Content-Length body after
// them; empty when the peer closed or stalled first.
std::string read_request(int fd) {
    std::string request;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request.size() < wanted) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        request.append(buffer, static_cast<size_t>(n));
        // Searched in the whole text collected so far, since the blank line may be split across
        // two reads.
        const auto end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            std::string headers = request.substr(0, end);
            // Header names are case-insensitive, so a lower-case copy is searched; the request
            // itself is passed on unchanged.
            for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto field = headers.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:". stoul skips the blank after it and stops
            // at the line end. Without the field the body counts as empty.
            const size_t body = field == std::string::npos ? 0 : std::stoul(headers.substr(field + 17));
            // With the headers ending at 120 and a body of 300 bytes, 120 + 4 + 300 = 424 bytes
            // are wanted.
            wanted = end + 4 + body;
        }
    }
    return request;
}

// Limits each single receive to 5 seconds, not the whole exchange. Without it a silent peer would
// hold the only serving thread, and the destructor's join with it.
void bound_receive_time(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would kill the test process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ResettingFront::ResettingFront(int server_port, std::function<bool(int)> reset_when)
    : server_port_(server_port), reset_when_(std::move(reset_when)) {
    fd_ = bound_loopback_socket(port_);
    if (::listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] {
        // Every accepted connection uses up a number, even one that sends no full request. With a
        // reset_when that is true for 0 alone, the first connection is reset and a retry on
        // connection 1 gets through.
        for (int number = 0; !stopping_; ++number) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            serve(c, number);
        }
    });
}

ResettingFront::~ResettingFront() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(fd_);
}

std::string ResettingFront::host() const { return loopback_host(port_); }

// Owns the connection and closes it on both paths. reset_when_ isn't asked about an incomplete
// request; such a connection is simply closed.
void ResettingFront::serve(int connection, int number) {
    bound_receive_time(connection);
    const std::string request = read_request(connection);
    if (!request.empty() && reset_when_(number)) {
        // Raised before the close, so a client that has seen the reset finds it already counted.
        ++resets_;
        linger abort_on_close{1, 0};  // close sends a reset, not an orderly end
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        ::close(connection);
        return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server_port_));
    if (!request.empty() && server >= 0 &&
        ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(server, request)) {
        bound_receive_time(server);
        // The client asks to close after the answer, so the server ends it.
        char buffer[4096];
        ssize_t n;
        // Relays until the server closes its side, so the answer's length needn't be parsed.
        while ((n = ::recv(server, buffer, sizeof buffer, 0)) > 0) {
            if (!send_all(connection, std::string(buffer, static_cast<size_t>(n)))) break;
        }
    }
    if (server >= 0) ::close(server);
    ::close(connection);
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> env_text;
    // Inherited variables named in env are dropped here, and those with a value are added back
    // below. This way a replaced variable doesn't appear twice and a nullopt one is gone.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.count(name) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    // The pointers refer into env_text, so it must be complete by now: a later push_back could
    // move the strings. The same holds for argv_text.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    // Both ends close on exec; the copy that dup2 makes as standard output doesn't inherit the
    // flag and stays open in the child.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end has to be closed before reading starts, or the read loop would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("can't start " + program);
    }
    ChildResult result;
    char buffer[4096];
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    for (;;) {
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    result.exited = WIFEXITED(status);
    // One field for two meanings: exited tells whether code is an exit status or a signal number.
    result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return result;
}

}  // namespace kavri::analytics::testing
