#pragma once
// Observes analytics events the way PostHog would: through the facility's
// Transport seam, reading back every batch it is handed.

#include "analytics/analytics.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavri::test {

struct CapturedEvent {
    std::string name;
    Json properties;
};

class EventCapture {
public:
    EventCapture();
    // Every event delivered so far, in order (flushes first).
    std::vector<CapturedEvent> events();
    std::vector<std::string> names();
    size_t count(const std::string& name);
    // Properties of the first event of that name; null when there is none.
    Json first(const std::string& name);
    Json last(const std::string& name);
    // For events recorded on another thread: waits until one of that name has
    // been delivered, at most `timeout`; its properties, or null.
    Json wait_first(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the facility delivers at all (every engine construction records
    // one event); false while sending is a placeholder.
    bool delivering();

private:
    struct Shared {
        std::mutex mutex;
        std::vector<CapturedEvent> events;
        size_t batches = 0;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace kavri::test

// Skips the rest of a test when no event can be observed in this build.
#define KAVRI_REQUIRE_EVENTS(capture)                                                              \
    do {                                                                                           \
        if (!(capture).delivering()) GTEST_SKIP() << "the analytics facility delivers no events"; \
    } while (0)
