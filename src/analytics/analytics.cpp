// Placeholder facility: identifier and set-up lines only; events are dropped.
// Replaced by the real PostHog client.
#include "analytics/analytics.h"

#include "common/diagnostics.h"
#include "common/paths.h"
#include "common/settings.h"

#include <fstream>
#include <random>

namespace kavri::analytics {
namespace {
std::string g_user_id;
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
void record_event(std::string_view, Json) {}
void record_failure(const std::exception&) {}
void record_failure(std::string_view, std::string_view) {}
bool flush(std::chrono::milliseconds) { return true; }
void shutdown() {}
void set_transport(std::unique_ptr<Transport>) {}

}  // namespace kavri::analytics
