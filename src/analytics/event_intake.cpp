#include "analytics/event_intake.h"

#include <algorithm>
#include <iterator>

namespace kavri::analytics {
namespace {

// Handed out in turn as threads first record: the few threads of the
// client each get a shard of their own.
std::atomic<size_t> g_next_thread_shard{0};

}  // namespace

EventIntake::EventIntake(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

EventIntake::Shard& EventIntake::shard_of_this_thread() {
    thread_local const size_t index = g_next_thread_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shards_[index];
}

EventIntake::Put EventIntake::put(RecordedEvent&& event, RecordedEvent& dropped_event) {
    Shard& shard = shard_of_this_thread();
    Put put;
    std::lock_guard<std::mutex> lock(shard.mutex);
    ++shard.recorded;
    const size_t before = queued_.fetch_add(1, std::memory_order_acq_rel);
    put.first = before == 0;
    put.queued_after = before + 1;
    if (before >= capacity_) {
        // Full: this shard's oldest makes room, or, with nothing of its own
        // waiting, the new event itself.
        put.dropped = true;
        ++shard.overflowed;
        queued_.fetch_sub(1, std::memory_order_acq_rel);
        put.queued_after = before;
        if (shard.events.empty()) {
            dropped_event = std::move(event);
            return put;
        }
        dropped_event = shard.events.pop_oldest();
        RecordedEvent unused;
        shard.events.push(std::move(event), unused);
        return put;
    }
    RecordedEvent unused;
    shard.events.push(std::move(event), unused);
    return put;
}

std::vector<RecordedEvent> EventIntake::take(size_t max_count) {
    std::vector<RecordedEvent> out;
    for (size_t visited = 0; visited < kShards && out.size() < max_count; ++visited) {
        Shard& shard = shards_[next_take_];
        next_take_ = (next_take_ + 1) % kShards;
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (shard.events.empty()) continue;
        auto taken = shard.events.take(max_count - out.size());
        queued_.fetch_sub(taken.size(), std::memory_order_acq_rel);
        if (out.empty()) {
            out = std::move(taken);
        } else {
            std::move(taken.begin(), taken.end(), std::back_inserter(out));
        }
    }
    return out;
}

size_t EventIntake::clear() {
    size_t cleared = 0;
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        cleared += shard.events.size();
        queued_.fetch_sub(shard.events.size(), std::memory_order_acq_rel);
        shard.events.clear();
    }
    return cleared;
}

uint64_t EventIntake::recorded() const {
    uint64_t n = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        n += shard.recorded;
    }
    return n;
}

uint64_t EventIntake::overflowed() const {
    uint64_t n = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        n += shard.overflowed;
    }
    return n;
}

}  // namespace kavri::analytics
