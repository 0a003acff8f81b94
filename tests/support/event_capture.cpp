/*
 * Keeps analytics events in memory so that tests can ask for them by name and order. The
 * constructor installs a transport that unpacks each batch into a list, and the queries copy that
 * list under its mutex after flushing what is still queued. Capture and transport share ownership
 * of the list, so a transport that outlives its capture still writes to valid memory.
 */
#include "support/event_capture.h"

#include "analytics/analytics.h"
#include "common/settings.h"

#include <chrono>

namespace kavri::testing {
namespace {

class MemoryTransport : public analytics::Transport {
public:
    explicit MemoryTransport(std::shared_ptr<EventCapture::Shared> shared) : shared_(std::move(shared)) {}
    Result send(const std::string&, const std::string& body) override {
        Json batch;
        if (try_parse(body, batch)) {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            // Takes both an object with a `batch` array and a bare array.
            const Json& list = batch.contains("batch") ? batch["batch"] : batch;
            if (list.is_array()) {
                for (const auto& e : list) shared_->events.push_back(e);
            }
        }
        // Reports success even for a body that doesn't parse, so the sender sees no failure.
        return Result{200, {}};
    }

private:
    std::shared_ptr<EventCapture::Shared> shared_;
};

}  // namespace

EventCapture::EventCapture() : shared_(std::make_shared<Shared>()) {
    analytics::set_transport(std::make_unique<MemoryTransport>(shared_));
    if (analytics::posthog_user_id().empty()) {
        // The facility sends only once set up with a key and a host; the
        // in-memory transport never reaches the host named here.
        Settings settings;
        settings.posthog_key = "phc_test";
        settings.posthog_host = "http://127.0.0.1:9";
        analytics::setup_backend_module(settings);
    }
}

// Delivers this test's remaining events here, before another capture replaces the transport.
EventCapture::~EventCapture() { analytics::flush(std::chrono::milliseconds(60000)); }

std::vector<Json> EventCapture::events() {
    analytics::flush(std::chrono::milliseconds(60000));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->events;
}

std::vector<std::string> EventCapture::names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("event", ""));
    return out;
}

std::vector<Json> EventCapture::named(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : events()) {
        if (e.value("event", "") == name) out.push_back(e);
    }
    return out;
}

int EventCapture::index_of(const std::string& name, int from) {
    const auto all = names();
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < all.size(); ++i) {
        if (all[i] == name) return static_cast<int>(i);
    }
    return -1;
}

void EventCapture::clear() {
    // Without the flush, events queued earlier would arrive after the clearing and look new.
    analytics::flush(std::chrono::milliseconds(60000));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->events.clear();
}

}  // namespace kavri::testing
