#include "analytics/posthog_client.h"

#include "analytics/event_intake.h"
#include "analytics/http_transport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kavri::analytics {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Shared with the sender thread, which may outlive the client object when a
// transport ignores cancel() at process end.
struct PosthogClient::State {
    explicit State(ClientOptions o) : options(std::move(o)), intake(options.queue_capacity) {}

    const ClientOptions options;
    mutable std::mutex mutex;
    std::condition_variable wake;     // the sender: work, retry time or stop
    std::condition_variable settled;  // flush/shutdown: queue drained, sender gone
    EventIntake intake;  // filled without the lock above
    std::shared_ptr<Transport> transport;

    struct Pending {
        std::shared_ptr<const std::string> body;  // kept alive by the sender during a send
        size_t count = 0;
        int attempts = 0;
        int drain_tries = 0;  // failed tries since shutdown began
        Clock::time_point next_try;
    };
    std::optional<Pending> pending;
    bool encoding = false;  // a batch is out of the queue but not yet pending
    bool closed = false;    // shutdown started: later events are not taken
    bool draining = false;
    Clock::time_point drain_deadline;
    bool stopping = false;
    bool sender_done = false;
    // The sender waits for events: the next capture wakes it. Otherwise it
    // is busy and looks at the queue by itself before it waits again, so a
    // capture needs no wake-up call (a system call when someone waits).
    // Set under the lock; read by captures without it, after their event is
    // in: the sender looks at the intake again after setting it, so one of
    // the two always sees the other.
    std::atomic<bool> sender_waiting{false};
    // Shutdown has ended taking events.
    std::atomic<bool> refusing{false};
    // The first-send hold (ClientOptions::first_send_hold) and whether the
    // work before the first send has run.
    bool holding = false;
    Clock::time_point hold_until;
    bool prepared = false;
    // The batch interval: when the oldest queued event's batch is due, and
    // whether the sender waits for that (a capture that fills a batch then
    // wakes it).
    std::atomic<Clock::rep> batch_due{0};
    std::atomic<bool> waiting_for_batch{false};
    int flushes = 0;  // flush() calls waiting: no interval is waited out
    std::atomic<uint64_t> dropped_unreported{0};  // by the current burst
    Stats stats;
    std::thread::id sender_id;

    bool idle() const { return intake.empty() && !pending && !encoding; }
    bool enabled() const { return !options.api_key.empty() && !options.host.empty(); }
    std::string url() const { return options.host + "/batch/"; }

    milliseconds retry_delay(int attempts) const {
        auto delay = options.first_retry_delay;
        for (int i = 1; i < attempts && delay < options.max_retry_delay; ++i) delay *= 2;
        return std::min(delay, options.max_retry_delay);
    }

    void finish_pending(uint64_t Stats::*outcome) {
        stats.*outcome += pending->count;
        pending.reset();
    }

    void give_up_everything() {
        if (pending) finish_pending(&Stats::undelivered);
        stats.undelivered += intake.clear();
    }

    void run();

    // Tells on_burst_dropped what the burst dropped, outside the lock.
    void report_dropped(std::unique_lock<std::mutex>& lock) {
        const uint64_t dropped = dropped_unreported.exchange(0);
        if (!options.on_burst_dropped) return;
        lock.unlock();
        try {
            options.on_burst_dropped(dropped);
        } catch (...) {
            // Telling is best effort.
        }
        lock.lock();
    }
};

void PosthogClient::State::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping) break;
        if (holding) {
            // Captures don't wake it meanwhile: only the end of the hold,
            // a flush or shutdown does.
            if (!draining && Clock::now() < hold_until) {
                wake.wait_until(lock, hold_until);
                continue;
            }
            holding = false;
        }
        if (!pending) {
            if (intake.empty()) {
                if (dropped_unreported > 0) {
                    report_dropped(lock);
                    continue;
                }
                settled.notify_all();
                sender_waiting = true;
                if (intake.empty()) wake.wait(lock);
                sender_waiting = false;
                continue;
            }
            const Clock::time_point due{Clock::duration(batch_due.load())};
            if (options.batch_interval > milliseconds(0) && !draining && flushes == 0 &&
                intake.size() < options.max_batch_events && Clock::now() < due) {
                waiting_for_batch = true;
                if (intake.size() < options.max_batch_events) wake.wait_until(lock, due);
                waiting_for_batch = false;
                continue;
            }
            if (!prepared) {
                prepared = true;
                if (options.before_first_send && enabled()) {
                    lock.unlock();
                    try {
                        options.before_first_send();
                    } catch (...) {
                        // Sending goes on without it, as without the warm-up.
                    }
                    lock.lock();
                    continue;
                }
            }
            auto events = intake.take(options.max_batch_events);
            encoding = true;
            lock.unlock();
            std::string body = encode_batch(events, options.api_key, options.distinct_id);
            lock.lock();
            encoding = false;
            if (!enabled()) {
                stats.unsent += events.size();
                continue;
            }
            pending = Pending{std::make_shared<const std::string>(std::move(body)), events.size(), 0, 0, Clock::now()};
        }

        const auto now = Clock::now();
        if (draining && now >= drain_deadline) {
            give_up_everything();
            continue;
        }
        if (!draining && now < pending->next_try) {
            wake.wait_until(lock, pending->next_try);
            continue;
        }
        auto limit = options.send_time_limit;
        if (draining) {
            // Rounded up: a send whose time-out ended a moment short of the
            // deadline would be tried again for what is left of it.
            limit = std::min(limit, std::chrono::ceil<milliseconds>(drain_deadline - now));
            limit = std::max(limit, milliseconds(1));
        }
        auto transport_now = transport;
        auto body = pending->body;
        const std::string target = url();
        lock.unlock();
        transport_now->set_time_limit(limit);
        const Transport::Result result = transport_now->send(target, *body);
        lock.lock();
        if (!pending) continue;  // shutdown gave up on it while we were sending

        ++pending->attempts;
        const int status = result.status;
        if (status >= 200 && status < 300) {
            finish_pending(&Stats::sent);
        } else if (status >= 400 && status < 500) {
            finish_pending(&Stats::refused);
        } else if (status >= 500 || status == 0) {
            if (draining) {
                // At process end nothing waits out a back-off: the batch is
                // tried again at once and keeps its place, so nothing recorded
                // after it goes out before it. A host that can't be reached at
                // all would cost every try a connection time-out, so that ends
                // the flush; the deadline bounds the rest.
                if (status == 0 && result.unreachable) {
                    give_up_everything();
                } else if (++pending->drain_tries >= options.max_attempts) {
                    finish_pending(&Stats::undelivered);
                }
            } else if (pending->attempts >= options.max_attempts) {
                finish_pending(&Stats::undelivered);
            } else {
                pending->next_try = Clock::now() + retry_delay(pending->attempts);
            }
        } else {
            finish_pending(&Stats::undelivered);  // 1xx/3xx: not PostHog
        }
    }
    sender_done = true;
    settled.notify_all();
}

PosthogClient::PosthogClient(ClientOptions options, std::shared_ptr<Transport> transport)
    : state_(std::make_shared<State>(std::move(options))) {
    state_->transport = transport ? std::move(transport) : std::make_shared<HttpTransport>();
    if (state_->options.first_send_hold > milliseconds(0)) {
        state_->holding = true;
        state_->hold_until = Clock::now() + state_->options.first_send_hold;
    }
    auto state = state_;
    std::thread sender([state] { state->run(); });
    state_->sender_id = sender.get_id();
    sender.detach();
}

PosthogClient::~PosthogClient() { shutdown(); }

bool PosthogClient::sending_enabled() const { return state_->enabled(); }

std::string PosthogClient::batch_url() const { return state_->url(); }

void PosthogClient::capture(std::string name, Json properties) {
    if (!properties.is_object()) properties = Json::object();
    RecordedEvent event{std::move(name), std::move(properties), std::chrono::system_clock::now()};
    State& s = *state_;
    bool wake_sender = false;
    // What a full queue drops is destroyed after the lock is released.
    RecordedEvent dropped;
    if (s.refusing) {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.stats.unsent;
        return;
    }
    const EventIntake::Put put = s.intake.put(std::move(event), dropped);
    if (put.first && s.options.batch_interval > milliseconds(0))
        s.batch_due = (Clock::now() + s.options.batch_interval).time_since_epoch().count();
    if (put.dropped) ++s.dropped_unreported;
    const bool batch_full = put.queued_after >= s.options.max_batch_events;
    if (s.sender_waiting || (batch_full && s.waiting_for_batch)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // One wake-up is enough.
        wake_sender = s.sender_waiting.exchange(false) || (batch_full && s.waiting_for_batch.exchange(false));
    }
    // Outside the lock, so the sender doesn't wake only to wait for it.
    if (wake_sender) s.wake.notify_one();
}

void PosthogClient::start_sending() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->holding) return;
    state_->holding = false;
    state_->wake.notify_one();
}

bool PosthogClient::flush(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (std::this_thread::get_id() == state_->sender_id) return state_->idle();
    // Whoever waits for the queue to drain wants it sent now.
    state_->holding = false;
    ++state_->flushes;
    state_->wake.notify_one();
    const bool drained =
        state_->settled.wait_for(lock, timeout, [this] { return state_->idle() || state_->sender_done; }) &&
        state_->idle();
    --state_->flushes;
    return drained;
}

void PosthogClient::shutdown() {
    auto& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.closed) return;
    s.closed = true;
    s.draining = true;
    s.drain_deadline = Clock::now() + s.options.shutdown_time_limit;
    s.wake.notify_all();
    if (std::this_thread::get_id() == s.sender_id) {
        s.stopping = true;  // a failure on the sender itself: it can't wait for itself
        s.refusing = true;
        return;
    }
    s.settled.wait_until(lock, s.drain_deadline, [&] { return s.idle() || s.sender_done; });
    s.stopping = true;
    s.refusing = true;
    s.wake.notify_all();
    const bool in_send = s.pending.has_value();
    auto transport = s.transport;
    lock.unlock();
    if (in_send && transport) transport->cancel();
    lock.lock();
    // The sender leaves at once unless a send is still in flight; cancel()
    // ends those, and this grace keeps even a stubborn transport bounded.
    s.settled.wait_for(lock, milliseconds(250), [&] { return s.sender_done; });
    if (!s.idle()) {
        if (s.pending) s.finish_pending(&Stats::undelivered);
        s.stats.undelivered += s.intake.clear();
    }
}

void PosthogClient::set_transport(std::shared_ptr<Transport> transport) {
    if (!transport) transport = std::make_shared<HttpTransport>();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->transport = std::move(transport);
}

Stats PosthogClient::stats() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Stats stats = state_->stats;
    stats.recorded = state_->intake.recorded();
    stats.overflowed = state_->intake.overflowed();
    return stats;
}

}  // namespace kavri::analytics
