#pragma once
// One started core watched from its start to its end: the end of its two
// output streams, its exit (reaped the moment it happens, so it never lingers
// as a zombie for the next sweep to trip over), whether it said "started",
// and whether the engine itself asked it to end. The engine, the two reader
// threads and the watcher thread share it; it outlives the engine.

#include "backend/xray_backend.h"
#include "platform/child_process.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kavri {

class CoreWatch {
public:
    CoreWatch(long pid, std::uint64_t generation) : pid_(pid), generation_(generation) {}

    long pid() const { return pid_; }
    std::uint64_t generation() const { return generation_; }

    // Reader threads: a stream reached its end / the core said "started".
    void stream_ended();
    void saw_started_line();

    // Watcher thread: the process has exited and been reaped. Waits at most
    // `stream_grace` for both streams to end, so that the core's last lines
    // are relayed before anyone hears of the exit (a process the core left
    // behind may hold them open). Returns true when the exit was not asked
    // for and the core counted as running: the engine reports it then.
    bool finish(const platform::ExitStatus& status, std::chrono::milliseconds stream_grace);

    // The engine counts the core as running from here on; false when it has
    // already ended.
    bool mark_running();
    // The engine's own stop, sweep or replacement ends this core: its exit is
    // not news.
    void expect_exit();
    bool exit_expected() const;

    // The process has exited and its streams have ended (or the grace ran out).
    bool ended() const;
    std::optional<platform::ExitStatus> status() const;
    bool said_started() const;

    // Waits until the core has ended or said "started", or `timeout` passed.
    void wait_for_news(std::chrono::steady_clock::duration timeout);
    // Waits until the core has ended; true when it has.
    bool wait_for_end(std::chrono::steady_clock::duration timeout);

private:
    const long pid_;
    const std::uint64_t generation_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int open_streams_ = 2;
    bool started_line_ = false;
    bool running_ = false;
    bool expected_ = false;
    bool exited_ = false;  // the process is gone; `status_` follows once its streams ended
    std::optional<platform::ExitStatus> status_;
};

// Carries the engine's report of an unasked-for core exit to its callback;
// shared with the watcher threads, so the engine can go away first.
class CoreExitRelay {
public:
    void report(const CoreExit& exit);
    void set_callback(XrayBackend::CoreExitCallback callback);

private:
    std::mutex mutex_;  // held while the callback runs, so replacing it waits
    XrayBackend::CoreExitCallback callback_;
};

// "exit code 1" / "signal 9" / "unknown status", for log lines.
std::string describe_exit(const platform::ExitStatus& status);

}  // namespace kavri
