#pragma once
// How events look on PostHog's wire: one capture event per recorded event,
// sent in the body of the batch capture endpoint.

#include "common/json.h"

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::analytics {

// An event as recorded on the caller's thread; encoded later on the sender.
struct RecordedEvent {
    std::string name;
    Json properties;  // always an object
    std::chrono::system_clock::time_point time;
};

// "2024-05-01T12:34:56.789Z"
std::string iso8601_utc(std::chrono::system_clock::time_point time);

// A random (version 4) UUID in its 36-character text form.
std::string uuid_v4();

// The library properties PostHog expects on every event ("$lib", ...).
Json library_properties();

// {"event", "distinct_id", "properties", "timestamp", "uuid", "type"}.
Json encode_event(const RecordedEvent& event, const std::string& distinct_id);

// {"api_key", "batch": [...], "sent_at"} as compact JSON text.
std::string encode_batch(const std::vector<RecordedEvent>& events, const std::string& api_key,
                         const std::string& distinct_id);

// The properties of PostHog's "$exception" event for a failure of `type`
// with `message`; `handled` is false for a failure nobody caught.
Json exception_properties(std::string_view type, std::string_view message, bool handled);

// The readable type name of a failure ("std::runtime_error").
std::string failure_type_name(const std::exception& failure);

inline constexpr const char* kExceptionEvent = "$exception";

}  // namespace kavri::analytics
