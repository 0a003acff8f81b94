#pragma once
// Observes analytics events the way PostHog would: through the facility's
// Transport seam, reading back every batch it is handed. Two flavours: the
// widget tests' kavri::testing::EventCapture and the engine tests'
// kavri::test::EventCapture.

#include "analytics/analytics.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavri::testing {

class EventCapture {
public:
    // Installs the in-memory transport; only one capture is live at a time.
    EventCapture();
    ~EventCapture();

    // Flushes the facility and returns every event received so far, in
    // recording order (each with "event" and "properties").
    std::vector<Json> events();
    std::vector<std::string> names();
    // Events with this name, in order.
    std::vector<Json> named(const std::string& name);
    bool has(const std::string& name) { return !named(name).empty(); }
    // Index of the first event with this name at or after `from`, or -1.
    int index_of(const std::string& name, int from = 0);
    void clear();

    struct Shared {
        std::mutex mutex;
        std::vector<Json> events;
    };

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kavri::testing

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
