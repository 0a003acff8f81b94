/*
 * Lets a later start of the program reach the client already serving a data folder, over a Unix
 * socket in an owner-only subfolder. The server's thread accepts one peer at a time, sends its
 * greeting line, then reads one line back and passes it to the request callback. The calling side,
 * meet(), reads the greeting first and computes its reply from it. Both sides check the folder's
 * owner and the peer's user id before exchanging a line, and reach the socket through the open
 * folder's descriptor. The caller of serve() must already hold the instance lock, since serve()
 * replaces whatever socket it finds.
 */
#include "platform/instance_meeting.h"

#include "platform/platform_error.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

// Server and caller both build the meeting path from these two names, so programs built with
// different values would not find one another.
constexpr const char* kFolder = "instance";
constexpr const char* kSocket = "socket";
// A peer says one short line or nothing: a longer one is not ours.
constexpr size_t kMaxLine = 64;
// How long a peer gets for its line once greeted.
constexpr int kPeerAnswerMs = 2000;

std::string errno_text(const std::string& what, int code = errno) { return what + ": " + std::strerror(code); }

// Sole owner of a descriptor, with -1 for none. Move assignment swaps, so a descriptor held before
// is closed when the temporary on the right is destroyed.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
};

// Whether the open folder is this user's own and nobody else's to enter.
bool private_to_us(int folder, std::string& problem) {
    // Looks at the open descriptor, not the path, so what is checked here is the same folder the
    // socket is later reached through.
    struct stat st {};
    if (::fstat(folder, &st) != 0) {
        problem = errno_text("cannot look at the meeting folder");
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = "the meeting folder belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Any group or other bit counts: 0755 & 077 is 055, so the mode is tightened to 0700, while
    // 0700 & 077 is 0 and nothing is changed.
    if ((st.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0) {
        problem = errno_text("cannot make the meeting folder private");
        return false;
    }
    return true;
}

Fd open_folder(const std::filesystem::path& folder) {
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The socket's address through the open folder: short whatever the data
// folder's path, and never a path that a link swapped in meanwhile.
sockaddr_un address_in(int folder, socklen_t& size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // With folder descriptor 7 this is "/proc/self/fd/7/socket", 22 characters and a terminating
    // zero, well within sun_path.
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + kSocket;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

// The kernel supplies these credentials, not the peer. A failed lookup counts as another user.
bool peer_is_us(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or `stop` is readable; false on
// time-out or stop.
bool wait_ready(int fd, short events, int stop, int timeout_ms) {
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, stop >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A stop wins even when the socket is ready too. An error or hang-up on the socket returns
        // true, and the send or recv that follows then reports it.
        if (stop >= 0 && fds[1].revents) return false;
        return true;
    }
}

bool send_line(int socket, const std::string& line, int stop, int timeout_ms) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        if (!wait_ready(socket, POLLOUT, stop, timeout_ms)) return false;
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE could
        // end the process.
        const ssize_t n = ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One line, without its end; false on time-out, a closed peer or a line
// too long to be ours.
bool read_line(int socket, std::string& line, int stop, int timeout_ms) {
    line.clear();
    for (;;) {
        if (!wait_ready(socket, POLLIN, stop, timeout_ms)) return false;
        char c = 0;
        const ssize_t n = ::recv(socket, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        // 64 characters followed by a newline are accepted; a 65th character fails the read.
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
}

}  // namespace

struct MeetingServer::Impl {
    Fd folder;
    Fd listener;
    // The wake byte is written once and never read, so the pipe stays readable and ends the
    // current wait and any later one.
    Fd wake_read, wake_write;
    ino_t socket_inode = 0;
    // Must fit kMaxLine and hold no newline, because meet() reads it with read_line.
    std::string greeting;
    Request request;
    std::thread thread;

    // The request callback runs on this thread: the next peer waits until it returns, an exception
    // leaving it would terminate the process, and it must not destroy the server, whose destructor
    // joins this thread.
    void run() {
        for (;;) {
            if (!wait_ready(listener.fd, POLLIN, wake_read.fd, -1)) return;
            Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.fd < 0) continue;
            // Only this user's programs are talked to at all.
            if (!peer_is_us(peer.fd)) continue;
            if (!send_line(peer.fd, greeting, wake_read.fd, kPeerAnswerMs)) continue;
            std::string line;
            if (read_line(peer.fd, line, wake_read.fd, kPeerAnswerMs) && request) request(line);
        }
    }
};

MeetingServer::MeetingServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MeetingServer> MeetingServer::serve(const std::filesystem::path& data_folder, std::string greeting,
                                                    Request request) {
    auto impl = std::make_unique<Impl>();
    impl->greeting = std::move(greeting);
    impl->request = std::move(request);

    const std::filesystem::path folder = data_folder / kFolder;
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw PlatformError(errno_text("cannot make " + folder.string()));
    impl->folder = open_folder(folder);
    std::string problem;
    if (impl->folder.fd < 0 || !private_to_us(impl->folder.fd, problem)) {
        // Something of another user's (or a link) in our own data folder:
        // moved out of the way, and a folder of our own made in its place.
        std::random_device random;
        const std::filesystem::path aside = data_folder / (std::string(kFolder) + ".foreign-" + std::to_string(random()));
        // `problem` is empty when the folder could not even be opened; errno then describes the
        // failed rename.
        if (::rename(folder.c_str(), aside.c_str()) != 0)
            throw PlatformError(problem.empty() ? errno_text("cannot open " + folder.string()) : problem);
        std::filesystem::remove_all(aside, ec);
        // Unlike the first mkdir, an existing name is an error here: the folder has to be newly
        // made.
        if (::mkdir(folder.c_str(), 0700) != 0) throw PlatformError(errno_text("cannot make " + folder.string()));
        impl->folder = open_folder(folder);
        problem.clear();
        if (impl->folder.fd < 0 || !private_to_us(impl->folder.fd, problem))
            throw PlatformError(problem.empty() ? errno_text("cannot open " + folder.string()) : problem);
    }

    // What is at the name now was left by a client that is gone (the caller
    // holds the lock): replaced.
    if (::unlinkat(impl->folder.fd, kSocket, 0) != 0 && errno != ENOENT)
        throw PlatformError(errno_text("cannot replace the meeting socket"));
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (impl->listener.fd < 0) throw PlatformError(errno_text("meeting socket"));
    socklen_t size = 0;
    const sockaddr_un address = address_in(impl->folder.fd, size);
    if (::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(impl->listener.fd, 8) != 0)
        throw PlatformError(errno_text("cannot listen at the meeting socket"));
    struct stat st {};
    // Remembered so the destructor can tell this socket from one bound later at the same name.
    if (::fstatat(impl->folder.fd, kSocket, &st, AT_SYMLINK_NOFOLLOW) == 0) impl->socket_inode = st.st_ino;

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw PlatformError(errno_text("meeting wake-up"));
    impl->wake_read = Fd(wake[0]);
    impl->wake_write = Fd(wake[1]);
    Impl* served = impl.get();
    // Started last, because the thread reads these fields without a lock. The raw pointer stays
    // valid when the unique_ptr is moved into the server.
    impl->thread = std::thread([served] { served->run(); });
    return std::unique_ptr<MeetingServer>(new MeetingServer(std::move(impl)));
}

MeetingServer::~MeetingServer() {
    const char stop = 's';
    (void)!::write(impl_->wake_write.fd, &stop, 1);
    // Joined before the descriptors close, since the thread still polls them; this also waits for
    // a running request callback.
    if (impl_->thread.joinable()) impl_->thread.join();
    // Only our own socket: a later client's, after a take-over, stays.
    struct stat st {};
    if (::fstatat(impl_->folder.fd, kSocket, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == impl_->socket_inode)
        ::unlinkat(impl_->folder.fd, kSocket, 0);
}

std::filesystem::path meeting_point_of(const std::filesystem::path& data_folder) {
    return data_folder / kFolder / kSocket;
}

Meeting meet(const std::filesystem::path& data_folder, const std::function<std::string(const std::string&)>& reply,
             std::chrono::milliseconds timeout) {
    Meeting result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped because poll takes a negative timeout as forever: 200 ms past the deadline gives
        // 0, not -200.
        return static_cast<int>(std::max<long long>(0, left.count()));
    };

    const Fd folder = open_folder(data_folder / kFolder);
    if (folder.fd < 0) {
        const bool missing = errno == ENOENT;
        result.outcome = missing ? Meeting::Outcome::NoAnswer : Meeting::Outcome::NotOurs;
        result.problem = errno_text("cannot open the meeting folder");
        return result;
    }
    struct stat st {};
    // Only checked, never repaired as serve() does: a folder with mode 0750 is refused.
    if (::fstat(folder.fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        result.outcome = Meeting::Outcome::NotOurs;
        result.problem = "the meeting folder is not this user's own";
        return result;
    }
    const Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd < 0) {
        result.problem = errno_text("meeting socket");
        return result;
    }
    socklen_t size = 0;
    const sockaddr_un address = address_in(folder.fd, size);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        result.problem = errno_text("nobody serves the meeting socket");
        return result;
    }
    if (!peer_is_us(socket.fd)) {
        result.outcome = Meeting::Outcome::NotOurs;
        result.problem = "the meeting socket is served by another user";
        return result;
    }
    std::string greeting;
    if (!read_line(socket.fd, greeting, -1, remaining_ms())) {
        result.problem = "the client serving the folder didn't answer";
        return result;
    }
    // The reply gets at least a second even when the greeting used up the timeout: 200 ms left
    // becomes 1000, 2500 stays 2500. A failed send is ignored, so Answered means only that a
    // greeting arrived.
    send_line(socket.fd, reply(greeting), -1, std::max(remaining_ms(), 1000));
    ::shutdown(socket.fd, SHUT_WR);
    result.outcome = Meeting::Outcome::Answered;
    result.greeting = greeting;
    return result;
}

}  // namespace kavri::platform
