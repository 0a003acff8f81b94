#pragma once
// The bounded store of events waiting for the sender. When it is full the
// oldest event makes room: a burst costs the earliest events, never the
// caller's time or unbounded memory. Not thread-safe; the client guards it.

#include "analytics/event_encoding.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace kavri::analytics {

class EventQueue {
public:
    explicit EventQueue(size_t capacity);

    // Returns true when the oldest event was dropped to make room; it is
    // then moved to `dropped`, so that the caller can let it go after
    // releasing its lock.
    bool push(RecordedEvent&& event, RecordedEvent& dropped);

    // Removes and returns the oldest event; the queue must not be empty.
    RecordedEvent pop_oldest();

    // Removes and returns up to `max_count` events, oldest first.
    std::vector<RecordedEvent> take(size_t max_count);

    size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    size_t capacity() const { return capacity_; }
    void clear() { events_.clear(); }

private:
    size_t capacity_;
    std::deque<RecordedEvent> events_;
};

}  // namespace kavri::analytics
