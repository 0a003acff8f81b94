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
            const Json& list = batch.contains("batch") ? batch["batch"] : batch;
            if (list.is_array()) {
                for (const auto& e : list) shared_->events.push_back(e);
            }
        }
        return Result{200, {}};
    }

private:
    std::shared_ptr<EventCapture::Shared> shared_;
};

}  // namespace

EventCapture::EventCapture() : shared_(std::make_shared<Shared>()) {
    analytics::set_transport(std::make_unique<MemoryTransport>(shared_));
}

EventCapture::~EventCapture() { analytics::flush(std::chrono::milliseconds(2000)); }

std::vector<Json> EventCapture::events() {
    analytics::flush(std::chrono::milliseconds(5000));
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
    analytics::flush(std::chrono::milliseconds(5000));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->events.clear();
}

}  // namespace kavri::testing

namespace kavri::test {
namespace {

void collect(const Json& value, std::vector<CapturedEvent>& out) {
    if (value.is_object()) {
        const auto e = value.find("event");
        if (e != value.end() && e->is_string()) {
            const auto p = value.find("properties");
            out.push_back({e->get<std::string>(), p != value.end() ? *p : Json::object()});
            return;
        }
        for (const auto& item : value.items()) collect(item.value(), out);
    } else if (value.is_array()) {
        for (const auto& item : value) collect(item, out);
    }
}

}  // namespace

EventCapture::EventCapture() : shared_(std::make_shared<Shared>()) {
    class Capturing final : public analytics::Transport {
    public:
        explicit Capturing(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        Result send(const std::string&, const std::string& body) override {
            Json batch;
            std::vector<CapturedEvent> found;
            if (try_parse(body, batch)) collect(batch, found);
            std::lock_guard<std::mutex> lock(shared_->mutex);
            ++shared_->batches;
            for (auto& e : found) shared_->events.push_back(std::move(e));
            return {200, {}};
        }

    private:
        std::shared_ptr<Shared> shared_;
    };
    // Sending needs a project key; the host is never reached, the transport
    // takes every batch.
    Settings settings;
    settings.posthog_key = "phc_testkeytestkeytestkeytestkeytestkeytestkey";
    settings.posthog_host = "http://127.0.0.1:9";
    analytics::setup_backend_module(settings);
    analytics::set_transport(std::make_unique<Capturing>(shared_));
}

std::vector<CapturedEvent> EventCapture::events() {
    analytics::flush(std::chrono::seconds(10));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->events;
}

std::vector<std::string> EventCapture::names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
}

size_t EventCapture::count(const std::string& name) {
    size_t n = 0;
    for (const auto& e : events()) n += e.name == name;
    return n;
}

Json EventCapture::first(const std::string& name) {
    for (const auto& e : events())
        if (e.name == name) return e.properties;
    return nullptr;
}

bool EventCapture::delivering() {
    analytics::flush(std::chrono::seconds(10));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->batches > 0;
}

}  // namespace kavri::test
