#include "platform/child_process.h"

#include "platform/pipe_reader_impl.h"
#include "platform/platform_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kavri::platform {
namespace {

[[noreturn]] void fail(const std::string& what, int err) {
    throw PlatformError(what + ": " + std::strerror(err));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe", errno);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_fd(read_end);
        close_fd(write_end);
    }
};

}  // namespace

struct PipeReader::Impl {
    int fd = -1;
    explicit Impl(int f) : fd(f) {}
    ~Impl() { close_fd(fd); }
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::~PipeReader() = default;

size_t pipe_read(PipeReader::Impl& impl, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(impl.fd, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) fail("read", errno);
    }
}

struct ChildProcess::Impl {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int error = -1;
    int pidfd = -1;  // -1 when the kernel has none (before Linux 5.3)
    std::mutex mutex;  // guards `reaped`: once reaped the pid may belong to someone else
    bool reaped = false;
    ExitStatus status;  // how it ended, once reaped

    bool reap(int flags) {
        std::lock_guard<std::mutex> lock(mutex);
        if (reaped) return true;
        int raw = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &raw, flags);
            if (r == pid || (r < 0 && errno == ECHILD)) {
                reaped = true;
                if (r == pid && WIFEXITED(raw)) status.exit_code = WEXITSTATUS(raw);
                if (r == pid && WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
                return true;
            }
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
    }

    void signal(int sig) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reaped) ::kill(pid, sig);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
    Pipe in, out, err;
    // Carries errno of a failed exec back; closed by the exec itself.
    Pipe exec_status;

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail("can't start " + path, errno);
    if (pid == 0) {
        // The child: only async-signal-safe calls from here to the exec.
        // It dies with the thread that started it, however that ends (even
        // SIGKILL), so a core never outlives the client; if the client is
        // already gone it must not start at all.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Default signal handling whatever this process blocks or ignores (a
        // GUI may ignore SIGPIPE, a writer thread blocks it).
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(s, SIG_DFL);
        if (::dup2(in.read_end, 0) < 0 || ::dup2(out.write_end, 1) < 0 || ::dup2(err.write_end, 2) < 0) {
            const int e = errno;
            (void)!::write(exec_status.write_end, &e, sizeof e);
            ::_exit(127);
        }
        // Nothing else of ours, nor anything this program inherited without
        // close-on-exec, reaches the child (kernels before 5.9 skip this).
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(path.c_str(), argv.data(), environ);
        const int e = errno;
        (void)!::write(exec_status.write_end, &e, sizeof e);
        ::_exit(127);
    }

    close_fd(exec_status.write_end);
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(exec_status.read_end, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        fail("can't start " + path, exec_errno);
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    // Opened while the child can't have been reaped yet, so it names exactly
    // this process for as long as it is held.
    impl->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (impl->pidfd >= 0) ::fcntl(impl->pidfd, F_SETFD, FD_CLOEXEC);
    std::swap(impl->input, in.write_end);
    std::swap(impl->output, out.read_end);
    std::swap(impl->error, err.read_end);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
    close_fd(impl_->pidfd);
    close_fd(impl_->input);
    close_fd(impl_->output);
    close_fd(impl_->error);
    if (!impl_->reap(WNOHANG)) {
        // Still running: reap it whenever it ends so it never lingers as a
        // zombie; the thread never keeps the program from exiting.
        const pid_t pid = impl_->pid;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

long ChildProcess::pid() const { return impl_->pid; }

int ChildProcess::pidfd() const { return impl_->pidfd; }

void ChildProcess::write_input(std::string_view data) {
    if (impl_->input < 0) throw PlatformError("write: standard input is closed");
    // A child that closed its input must not kill us with SIGPIPE: block it on
    // this thread for the write and take back a signal the write raised.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    int err = 0;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(impl_->input, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (err == EPIPE) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe_only, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) fail("write", err);
}

void ChildProcess::close_input() { close_fd(impl_->input); }

std::unique_ptr<PipeReader> ChildProcess::take_output() {
    if (impl_->output < 0) return nullptr;
    auto reader = std::make_unique<PipeReader>(std::make_unique<PipeReader::Impl>(impl_->output));
    impl_->output = -1;
    return reader;
}

std::unique_ptr<PipeReader> ChildProcess::take_error() {
    if (impl_->error < 0) return nullptr;
    auto reader = std::make_unique<PipeReader>(std::make_unique<PipeReader::Impl>(impl_->error));
    impl_->error = -1;
    return reader;
}

void ChildProcess::request_termination() { impl_->signal(SIGTERM); }
void ChildProcess::force_termination() { impl_->signal(SIGKILL); }

bool ChildProcess::has_exited() { return impl_->reap(WNOHANG); }

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (impl_->reap(WNOHANG)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

ExitStatus ChildProcess::wait_until_exit() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            if (impl_->reaped) return impl_->status;
        }
        // Waits for the exit but leaves the reaping to reap(), under the lock,
        // so a termination request never reaches a pid that has been reused.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || errno == ECHILD) {
            impl_->reap(WNOHANG);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

std::optional<ExitStatus> ChildProcess::exit_status() {
    if (!impl_->reap(WNOHANG)) return std::nullopt;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->status;
}

}  // namespace kavri::platform
