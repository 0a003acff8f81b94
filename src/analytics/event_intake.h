#pragma once
// Where recording threads put their events for the sender. Each thread puts
// its events into one of a few shards, each with its own lock, in its own
// cache line: threads recording at once neither wait for each other's lock
// nor pull one queue's memory back and forth between their cores, which
// made a call from one of four busy threads several times dearer than from
// one. A thread's events stay in its shard in the order it recorded them;
// the sender takes from every shard in turn.
//
// The bound holds for all shards together: past it, the oldest event of the
// recording thread's shard makes room (a burst costs its own earliest
// events, never the caller's time or unbounded memory).

#include "analytics/event_queue.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kavri::analytics {

class EventIntake {
public:
    explicit EventIntake(size_t capacity);

    struct Put {
        bool dropped = false;     // an older event (or this one) made room
        size_t queued_after = 0;  // events waiting, all shards
        bool first = false;       // the intake was empty before
    };
    // From any thread. `dropped_event` receives what made room, for the
    // caller to destroy after it let go of its own locks.
    Put put(RecordedEvent&& event, RecordedEvent& dropped_event);

    // Up to `max_count` events, from each shard in turn; a shard's events
    // in the order they were put.
    std::vector<RecordedEvent> take(size_t max_count);

    size_t size() const { return queued_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }
    // Drops everything; returns how many events that was.
    size_t clear();
    // Events put and events dropped to make room, all shards.
    uint64_t recorded() const;
    uint64_t overflowed() const;

private:
    static constexpr size_t kShards = 8;
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        EventQueue events{SIZE_MAX};
        uint64_t recorded = 0;
        uint64_t overflowed = 0;
    };
    Shard& shard_of_this_thread();

    const size_t capacity_;
    std::array<Shard, kShards> shards_;
    alignas(64) std::atomic<size_t> queued_{0};
    size_t next_take_ = 0;  // the sender's turn; only the sender takes
};

}  // namespace kavri::analytics
