#pragma once
// The system calls the threads of this process make while a piece of work
// runs: a figure that the machine's load doesn't move, beside the times.
//
// A separate program (syscall_tracer) traces every thread of this process
// with ptrace, following the threads they start and not the processes, from
// start() until stop(). Tracing slows every call down, so the work counted
// is never the work timed.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace kavri::bench {

struct SyscallCounts {
    long calls = 0;
    long syncs = 0;  // fsync, fdatasync, sync_file_range, syncfs, sync
};

class SyscallCounter {
public:
    explicit SyscallCounter(std::string tracer) : tracer_(std::move(tracer)) {}
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;
    ~SyscallCounter() { stop(); }

    // Every thread is traced when this returns true; false where tracing is
    // refused here.
    bool start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end under a fixed number in the tracer, without CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const std::string self = std::to_string(::getpid());
        char* argv[] = {tracer_.data(), const_cast<char*>(self.c_str()), const_cast<char*>("3"), nullptr};
        const int spawned = ::posix_spawn(&pid_, tracer_.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        ::prctl(PR_SET_PTRACER, pid_, 0, 0, 0);  // where Yama restricts tracing
        results_ = ::fdopen(fds[0], "r");
        char word[16] = {};
        if (!results_ || std::fscanf(results_, "%15s", word) != 1 || std::string(word) != "ready") {
            finish();
            return false;
        }
        return true;
    }

    // What the threads called since start(), the calls of stop() itself
    // included (a signal and a read, counted as they begin).
    std::optional<SyscallCounts> stop() {
        if (pid_ < 0) return std::nullopt;
        ::kill(pid_, SIGUSR1);
        SyscallCounts counts;
        const bool read = std::fscanf(results_, "%ld %ld", &counts.calls, &counts.syncs) == 2;
        finish();
        if (!read) return std::nullopt;
        return counts;
    }

private:
    void finish() {
        if (results_) std::fclose(results_);
        results_ = nullptr;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string tracer_;
    pid_t pid_ = -1;
    FILE* results_ = nullptr;
};

}  // namespace kavri::bench
