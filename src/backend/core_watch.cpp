/*
 * Pools what the reader and watcher threads learn about one core under a mutex, with a condition
 * variable to wake the engine's waits. Readers count streams down and flag the started line, while
 * finish first bars mark_running and later publishes the status that ended and wait_for_end test.
 * Its result tells the watcher whether to call CoreExitRelay::report.
 */
#include "backend/core_watch.h"

namespace kavri {

void CoreWatch::stream_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_streams_ > 0) --open_streams_;
    changed_.notify_all();
}

void CoreWatch::saw_started_line() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_line_ = true;
    changed_.notify_all();
}

bool CoreWatch::finish(const platform::ExitStatus& status, std::chrono::milliseconds stream_grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    exited_ = true;  // from here on it can't be marked running
    // Waiting releases the mutex, so an expect_exit that arrives during the grace still turns the
    // result below to false.
    changed_.wait_for(lock, stream_grace, [&] { return open_streams_ == 0; });
    status_ = status;
    changed_.notify_all();
    return running_ && !expected_;
}

bool CoreWatch::mark_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests exited_, not status_, which is still empty while finish waits for the streams.
    if (exited_) return false;
    running_ = true;
    return true;
}

void CoreWatch::expect_exit() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Needs no notify, as no wait tests expected_.
    expected_ = true;
}

bool CoreWatch::exit_expected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return expected_;
}

bool CoreWatch::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.has_value();
}

std::optional<platform::ExitStatus> CoreWatch::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool CoreWatch::said_started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_line_;
}

void CoreWatch::wait_for_news(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // started_line_ is never cleared, so after it is set this returns at once.
    changed_.wait_for(lock, timeout, [&] { return status_.has_value() || started_line_; });
}

bool CoreWatch::wait_for_end(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return status_.has_value(); });
}

void CoreExitRelay::report(const CoreExit& exit) {
    // A callback that calls set_callback on this relay would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!callback_) return;
    try {
        callback_(exit);
    } catch (...) {
        // A failing receiver must not take the watcher thread down.
    }
}

void CoreExitRelay::set_callback(XrayBackend::CoreExitCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

std::string describe_exit(const platform::ExitStatus& status) {
    // A signal takes precedence when both values are set.
    if (status.signal) return "signal " + std::to_string(*status.signal);
    if (status.exit_code) return "exit code " + std::to_string(*status.exit_code);
    return "unknown status";
}

}  // namespace kavri
