#pragma once
// The process-wide analytics facility: every event and caught failure of the
// client goes to PostHog under one anonymous installation identifier.
// Recording never blocks on the network and never fails its caller; it may be
// called from any thread.

#include "common/json.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kavri {
struct Settings;
}

namespace kavri::analytics {

// Determines the installation identifier stored in `id_file` (ten decimal
// digits; see the rules in identifier.cpp). Never throws: when the folder or
// file can't be used it writes "Error handling Posthog ID: <error>" and returns
// a one-run identifier.
std::string get_posthog_user_id(const std::filesystem::path& id_file);

// The engine's start-up: determines the identifier (in the per-user data
// folder), creates the client, writes "Backend Posthog User ID: <id>" and
// records "backend_module_loaded". Later calls do nothing.
void setup_backend_module(const Settings& settings);

// The application module's start-up: writes "Posthog User ID: <id>".
void setup_application_module();

// The identifier, empty before set-up.
const std::string& posthog_user_id();

void record_event(std::string_view name, Json properties = Json::object());
void record_failure(const std::exception& failure);
void record_failure(std::string_view type, std::string_view message);

// Waits until every queued event has been handed to the transport (or given
// up on), at most `timeout`. Returns true when the queue drained.
bool flush(std::chrono::milliseconds timeout);

// Flushes within a bounded time and stops the sender; safe to call twice.
// Runs at process end after the exit hooks.
void shutdown();

// What carries a batch to PostHog. The default posts over HTTP(S) to
// <host>/batch/. Tests and tools may install another one (an in-memory sink).
class Transport {
public:
    virtual ~Transport() = default;
    struct Result {
        int status = 0;        // HTTP status, 0 when no answer came
        std::string error;     // transport-level failure, empty on an answer
    };
    // `body` is the JSON batch; called on the sender thread only.
    virtual Result send(const std::string& url, const std::string& body) = 0;
};
void set_transport(std::unique_ptr<Transport> transport);

}  // namespace kavri::analytics
