#include "backend/proxy_guarding.h"

#include "analytics/analytics.h"
#include "backend/failure_guard.h"
#include "platform/child_process.h"
#include "platform/proxy_guard.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace kavri {
namespace {

// A guard that ends as soon as it starts (a broken program) is not started
// again and again: after this many replacements for one switch-on the
// client goes on unguarded and says so.
constexpr int kMaxRestarts = 5;

}  // namespace

// The guard and what it was handed, shared with the threads that hear of
// its end.
struct ProxyGuarding::Watch : std::enable_shared_from_this<ProxyGuarding::Watch> {
    std::mutex mutex;
    std::filesystem::path program;
    Log log;  // cleared when the owner goes
    std::unique_ptr<platform::ProxyGuard> guard;
    // Started ahead and not handed anything yet.
    std::unique_ptr<platform::ProxyGuard> ahead;
    std::uint64_t generation = 0;  // of the running guard
    // What the running switch-on handed the guard.
    bool switched_on = false;
    std::shared_ptr<platform::ChildProcess> core;
    std::string server;
    platform::ProxySnapshot before;
    int restarts = 0;

    // Under `mutex`: a guard started and told everything, or the reason it
    // couldn't be.
    void start_guard() {
        guard = spawn(++generation);
        hand_over();
    }

    // The guard program started as generation `started`; needs no lock.
    std::unique_ptr<platform::ProxyGuard> spawn(std::uint64_t started) {
        const std::weak_ptr<Watch> weak = weak_from_this();
        // Heard on the ended guard's own thread, which must not wait for
        // this lock: the replacement runs on a thread of its own.
        return platform::ProxyGuard::start(program, [weak, started] {
            std::thread([weak, started] {
                if (const auto watch = weak.lock()) watch->replace_ended(started);
            }).detach();
        });
    }

    void hand_over() {
        if (core) guard->watch_core(*core);
        guard->watch_proxy(server, before);
    }

    void replace_ended(std::uint64_t ended) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!log || !switched_on || ended != generation || !guard) return;
        const long ended_pid = guard->pid();
        guard.reset();
        std::string failure;
        if (restarts >= kMaxRestarts) {
            failure = "it ended " + std::to_string(restarts + 1) + " times";
        } else {
            ++restarts;
            try {
                start_guard();
            } catch (const std::exception& e) {
                failure = e.what();
                guard.reset();
            }
        }
        backend_detail::guarded([&] {
            if (guard) {
                log("Proxy guard restarted: process " + std::to_string(ended_pid) + " ended, process " +
                    std::to_string(guard->pid()) + " took over");
                analytics::record_event("proxy_guard_restarted", {{"ended_pid", ended_pid}, {"pid", guard->pid()}});
            } else {
                log("Proxy guard ended and can't be started again: " + failure);
                analytics::record_event("proxy_guard_restart_failed", {{"ended_pid", ended_pid}, {"error", failure}});
            }
        });
    }
};

ProxyGuarding::ProxyGuarding(std::filesystem::path guard_program, std::filesystem::path record_file,
                             std::filesystem::path instance_lock, Log log)
    : watch_(std::make_shared<Watch>()) {
    watch_->program = std::move(guard_program);
    watch_->log = std::move(log);
    if (!record_file.empty()) record_.emplace(std::move(record_file), std::move(instance_lock));
}

// Releases a running guard: whoever destroys the engine takes over the proxy.
ProxyGuarding::~ProxyGuarding() {
    join_ahead();
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->log = nullptr;
    watch_->switched_on = false;
    watch_->ahead.reset();
    watch_->guard.reset();
    watch_->core.reset();
}

void ProxyGuarding::start_ahead() {
    if (ahead_.joinable()) return;
    std::uint64_t started = 0;
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        if (watch_->guard || watch_->ahead || watch_->program.empty()) return;
        started = ++watch_->generation;
    }
    ahead_ = std::thread([watch = watch_, started] {
        std::unique_ptr<platform::ProxyGuard> guard;
        try {
            guard = watch->spawn(started);
        } catch (const std::exception&) {
            // The switch-on starts one itself and says why it can't.
        }
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->ahead = std::move(guard);
    });
}

void ProxyGuarding::join_ahead() {
    if (ahead_.joinable()) ahead_.join();
}

void ProxyGuarding::release_unused() {
    join_ahead();
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->ahead.reset();
}

void ProxyGuarding::before_switch_on(std::shared_ptr<platform::ChildProcess> core, const std::string& server,
                                     const platform::ProxySnapshot& before) {
    // Every step before the switch: whenever the client dies from here on,
    // the guard already knows what to undo.
    join_ahead();
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        watch_->switched_on = true;
        watch_->core = std::move(core);
        watch_->server = server;
        watch_->before = before;
        watch_->restarts = 0;
        if (!watch_->guard && watch_->ahead) watch_->guard = std::move(watch_->ahead);
        try {
            if (watch_->guard) {
                try {
                    watch_->hand_over();
                } catch (const std::exception&) {
                    // It ended before it was handed anything (nobody
                    // replaces a guard with nothing to guard): a new one.
                    watch_->guard.reset();
                    watch_->start_guard();
                }
            } else if (!watch_->program.empty()) {
                watch_->start_guard();
            }
        } catch (const std::exception& e) {
            watch_->log(std::string("Proxy guard unavailable: ") + e.what());
            watch_->guard.reset();
        }
    }
    if (record_) {
        std::string error;
        if (!record_->write(server, before, error)) watch_->log("Error writing the proxy record: " + error);
    }
}

void ProxyGuarding::after_switch_off() {
    join_ahead();
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        watch_->ahead.reset();
        watch_->switched_on = false;
        watch_->guard.reset();
        watch_->core.reset();
    }
    if (record_) record_->remove();
}

long ProxyGuarding::guard_pid() const {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    return watch_->guard ? watch_->guard->pid() : 0;
}

}  // namespace kavri
