#include "platform/proxy_guard.h"

#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/platform_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kavri::platform {
namespace {

// Messages are datagrams of one socketpair (SOCK_SEQPACKET keeps their
// bounds and carries the core's pidfd as SCM_RIGHTS).
constexpr std::string_view kCore = "core";
constexpr std::string_view kProxyPrefix = "proxy ";
constexpr std::string_view kRelease = "release";
constexpr size_t kMaxMessage = 512;

[[noreturn]] void fail(const std::string& what, int err) { throw PlatformError(what + ": " + std::strerror(err)); }

void send_message(int fd, std::string_view text, int passed_fd = -1) {
    msghdr msg{};
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passed_fd, sizeof(int));
    }
    while (::sendmsg(fd, &msg, MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) fail("guard channel", errno);
    }
}

}  // namespace

struct ProxyGuard::Impl {
    pid_t pid = -1;
    int channel = -1;
};

ProxyGuard::ProxyGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ProxyGuard> ProxyGuard::start(const std::filesystem::path& guard_program) {
    // Our end is close-on-exec from its creation, so no child of ours (the
    // core, a later guard, anything) ever holds it: its close is our end.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) fail("guard channel", errno);
    const int ours = ends[0];
    const int theirs = ends[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: a terminal's Ctrl+C or hang-up aimed at the
    // client doesn't take the guard down before it has done its work.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const std::string path = guard_program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(theirs);
    if (rc != 0) {
        ::close(ours);
        fail("can't start " + path, rc);
    }
    // Reaped whenever it ends, so it never lingers as a zombie of ours.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->channel = ours;
    return std::unique_ptr<ProxyGuard>(new ProxyGuard(std::move(impl)));
}

ProxyGuard::~ProxyGuard() {
    try {
        send_message(impl_->channel, kRelease);
    } catch (const PlatformError&) {
        // A guard that is already gone has nothing left to undo.
    }
    ::close(impl_->channel);
}

long ProxyGuard::pid() const { return impl_->pid; }

void ProxyGuard::watch_core(const ChildProcess& core) {
    if (core.pidfd() < 0) throw PlatformError("guard: the core has no pidfd");
    send_message(impl_->channel, kCore, core.pidfd());
}

void ProxyGuard::watch_proxy(const std::string& server) {
    if (server.size() + kProxyPrefix.size() > kMaxMessage) throw PlatformError("guard: proxy value too long");
    send_message(impl_->channel, std::string(kProxyPrefix) + server);
}

// ----------------------------------------------------------- the guard side

int run_proxy_guard(int argc, char** /*argv*/) {
    if (argc != 1) return 2;
    // Whatever the client's own parent let it inherit is none of ours to
    // keep open for the client's lifetime.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    const int channel = 0;
    int core = -1;
    std::string proxy;
    char buffer[kMaxMessage];
    for (;;) {
        msghdr msg{};
        iovec iov{buffer, sizeof buffer};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // End of file: the client is gone, however it ended. A failing read
        // can only mean the same: nobody else holds the other end.
        if (n <= 0) break;
        const std::string_view text(buffer, static_cast<size_t>(n));
        int passed = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
        }
        if (text == kRelease) return 0;
        if (text == kCore && passed >= 0) {
            if (core >= 0) ::close(core);
            core = passed;
        } else {
            if (passed >= 0) ::close(passed);
            if (text.substr(0, kProxyPrefix.size()) == kProxyPrefix) proxy = std::string(text.substr(kProxyPrefix.size()));
        }
    }

    int status = 0;
    // A core that already ended makes this fail with ESRCH and touches
    // nobody else: the pidfd names that one process only.
    if (core >= 0) ::syscall(SYS_pidfd_send_signal, core, SIGKILL, nullptr, 0);
    if (!proxy.empty()) {
        try {
            disable_if_still(*system_internet_settings(), proxy);
        } catch (const std::exception& e) {
            std::cerr << "kavrivpn-guard: can't restore the system proxy: " << e.what() << std::endl;
            status = 1;
        }
    }
    return status;
}

}  // namespace kavri::platform
