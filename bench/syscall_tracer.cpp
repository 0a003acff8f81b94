// Counts the system calls that the threads of one process enter, for a
// figure the machine's load doesn't move (see syscall_counter.h, which
// starts it).
//
//   syscall_tracer <pid> <result fd>
//
// It attaches to every thread of <pid> (ptrace, seized), follows the threads
// they start but not the processes they start (a core, a guard: their calls
// are theirs), and writes "ready\n" to <result fd> once every thread is
// traced. On SIGUSR1 it lets every thread go and writes
// "<system calls> <of them syncs>\n", then exits.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

constexpr long kOptions = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE;

struct Tracee {
    bool stopped = false;
    bool seen = false;  // its first stop came: from here on it is traced
};

bool is_sync(unsigned long long nr) {
    switch (nr) {
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_sync_file_range:
    case SYS_syncfs:
    case SYS_sync:
        return true;
    default:
        return false;
    }
}

class Tracer {
public:
    explicit Tracer(pid_t target) : target_(target) {}

    // Seizes the threads not traced yet; true if it found any.
    bool attach_new_threads() {
        const std::string folder = "/proc/" + std::to_string(target_) + "/task";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return false;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0 || tracees_.count(tid)) continue;
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(kOptions)) != 0) continue;
            ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            tracees_[tid];
            found = true;
        }
        ::closedir(dir);
        return found;
    }

    bool all_seen() const {
        for (const auto& [tid, t] : tracees_)
            if (!t.seen) return false;
        return true;
    }

    bool empty() const { return tracees_.empty(); }

    // One stop or end of a traced thread; resumes it, or in the last phase
    // lets it go.
    void handle(pid_t tid, int status, bool counting, bool releasing) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            tracees_.erase(tid);
            return;
        }
        if (!WIFSTOPPED(status)) return;
        Tracee& t = tracees_[tid];  // a thread followed from its clone shows itself so
        t.seen = true;
        t.stopped = true;
        const int sig = WSTOPSIG(status);
        const int event = status >> 16;
        int deliver = 0;
        if (sig == (SIGTRAP | 0x80)) {
            if (counting) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    ++calls_;
                    if (is_sync(info.entry.nr)) ++syncs_;
                }
            }
        } else if (event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0) tracees_[static_cast<pid_t>(child)];
        } else if (event == 0) {
            deliver = sig;  // a signal on its way to the thread: pass it on
        }
        if (releasing) {
            ::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
            tracees_.erase(tid);
        } else if (::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) == 0) {
            t.stopped = false;
        }
    }

    // Stops every running thread, so that each can be let go at its stop.
    void interrupt_running() {
        for (const auto& [tid, t] : tracees_)
            if (!t.stopped) ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    }

    long calls() const { return calls_; }
    long syncs() const { return syncs_; }

private:
    pid_t target_;
    std::map<pid_t, Tracee> tracees_;
    long calls_ = 0;
    long syncs_ = 0;
};

void say(int fd, const std::string& text) {
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n <= 0) std::exit(1);
        at += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: syscall_tracer <pid> <result fd>\n");
        return 2;
    }
    const pid_t target = static_cast<pid_t>(std::atoi(argv[1]));
    const int result = std::atoi(argv[2]);
    struct sigaction stop {};
    stop.sa_handler = on_stop;  // no SA_RESTART: the wait returns to look at it
    ::sigaction(SIGUSR1, &stop, nullptr);

    Tracer tracer(target);
    if (!tracer.attach_new_threads()) return 1;
    // Until a look at the threads finds none untraced and each traced one
    // has stopped once; a thread started meanwhile is followed from its clone.
    for (;;) {
        if (tracer.all_seen() && !tracer.attach_new_threads()) break;
        int status = 0;
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        tracer.handle(tid, status, false, false);
    }
    say(result, "ready\n");

    while (!g_stop) {
        int status = 0;
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        tracer.handle(tid, status, true, false);
    }

    tracer.interrupt_running();
    while (!tracer.empty()) {
        int status = 0;
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        tracer.handle(tid, status, false, true);
    }
    say(result, std::to_string(tracer.calls()) + " " + std::to_string(tracer.syncs()) + "\n");
    return 0;
}
