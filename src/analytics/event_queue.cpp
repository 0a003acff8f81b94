#include "analytics/event_queue.h"

#include <algorithm>
#include <iterator>

namespace kavri::analytics {

// A capacity of 0 becomes 1, so a full queue has an event to pop.
EventQueue::EventQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

bool EventQueue::push(RecordedEvent&& event, RecordedEvent& dropped) {
    const bool full = events_.size() >= capacity_;
    if (full) {
        dropped = std::move(events_.front());
        events_.pop_front();
    }
    events_.push_back(std::move(event));
    return full;
}

RecordedEvent EventQueue::pop_oldest() {
    RecordedEvent oldest = std::move(events_.front());
    events_.pop_front();
    return oldest;
}

std::vector<RecordedEvent> EventQueue::take(size_t max_count) {
    const size_t n = std::min(max_count, events_.size());
    std::vector<RecordedEvent> out;
    out.reserve(n);
    std::move(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n), std::back_inserter(out));
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

}  // namespace kavri::analytics
