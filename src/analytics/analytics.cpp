// Placeholder facility: identifier and set-up lines only; events are dropped.
// Replaced by the real PostHog client.
#include "analytics/analytics.h"

#include "common/diagnostics.h"
#include "common/paths.h"
#include "common/settings.h"

#include <fstream>
#include <mutex>
#include <random>
#include <vector>

namespace kavri::analytics {
namespace {
std::string g_user_id;
std::mutex g_mutex;
std::vector<Json> g_queue;
std::unique_ptr<Transport> g_transport;
}

std::string get_posthog_user_id(const std::filesystem::path&) {
    std::random_device rd;
    std::uniform_int_distribution<long long> d(1000000000LL, 9999999999LL);
    return std::to_string(d(rd));
}

void setup_backend_module(const Settings&) {
    if (!g_user_id.empty()) return;
    g_user_id = get_posthog_user_id(user_data_dir() / "posthog.txt");
    write_line("Backend Posthog User ID: " + g_user_id);
    record_event("backend_module_loaded");
}

void setup_application_module() { write_line("Posthog User ID: " + g_user_id); }
const std::string& posthog_user_id() { return g_user_id; }
void record_event(std::string_view name, Json properties) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queue.push_back(Json{{"event", std::string(name)}, {"distinct_id", g_user_id}, {"properties", std::move(properties)}});
}
void record_failure(const std::exception& e) { record_failure("exception", e.what()); }
void record_failure(std::string_view type, std::string_view message) {
    record_event("$exception", Json{{"$exception_type", std::string(type)}, {"$exception_message", std::string(message)}});
}
bool flush(std::chrono::milliseconds) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_transport && !g_queue.empty()) {
        Json batch{{"api_key", ""}, {"batch", g_queue}};
        g_transport->send("/batch/", batch.dump());
    }
    g_queue.clear();
    return true;
}
void shutdown() {}
void set_transport(std::unique_ptr<Transport> t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_transport = std::move(t);
}

}  // namespace kavri::analytics
