#include "platform/proxy_guard.h"

#include "platform/child_process.h"
#include "platform/linux/guard_channel.h"
#include "platform/platform_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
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

// What the guard's reaper thread shares with the guard object: whether the
// guard was released, and whom to tell of an end that came first.
struct GuardLife {
    std::mutex mutex;
    bool released = false;
    ProxyGuard::EndedCallback ended;
};

}  // namespace

struct ProxyGuard::Impl {
    pid_t pid = -1;
    int channel = -1;
    std::shared_ptr<GuardLife> life;
};

ProxyGuard::ProxyGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ProxyGuard> ProxyGuard::start(const std::filesystem::path& guard_program, EndedCallback ended) {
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
    auto life = std::make_shared<GuardLife>();
    life->ended = std::move(ended);
    // Reaped whenever it ends, so it never lingers as a zombie of ours; an
    // end before the release is told at once.
    std::thread([pid, life] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(life->mutex);
        if (!life->released && life->ended) life->ended();
    }).detach();

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->channel = ours;
    impl->life = std::move(life);
    return std::unique_ptr<ProxyGuard>(new ProxyGuard(std::move(impl)));
}

ProxyGuard::~ProxyGuard() {
    {
        // Waits for a report in progress; none comes after this.
        std::lock_guard<std::mutex> lock(impl_->life->mutex);
        impl_->life->released = true;
    }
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

void ProxyGuard::watch_proxy(const std::string& server, const ProxySnapshot& before) {
    if (server.size() + kProxyPrefix.size() > kMaxMessage) throw PlatformError("guard: proxy value too long");
    // The settings first: the guard never holds a value without the
    // settings that go with it.
    std::string settings = snapshot_text(before);
    if (settings.size() + kBeforePrefix.size() > kMaxMessage) settings.clear();
    send_message(impl_->channel, std::string(kBeforePrefix) + settings);
    send_message(impl_->channel, std::string(kProxyPrefix) + server);
}

}  // namespace kavri::platform
