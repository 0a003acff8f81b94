#pragma once
// The process-wide analytics facility: every event and caught failure of the
// client goes to PostHog under one anonymous installation identifier.
// Recording never blocks on the network and never fails its caller; it may be
// called from any thread.

#include "common/json.h"

#include <chrono>
#include <cstdint>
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

// How set-up makes the HTTP library ready for the exit flush (when sending
// is on): right away, registering the flush with std::atexit before it
// returns; or on a thread of its own, the flush registered by
// arm_exit_flush, which the program must call before it registers any exit
// hook of its own and before it may exit; or not during the start at all:
// with BeforeFirstSend the flush is registered at once and batches wait
// until start_sending() (at most kFirstSendHold; a flush or the exit sends
// at once). The sender then makes the library ready before its first batch
// and registers the exit flush again, behind the exit hooks (set_exit_work),
// so that it still runs before what the library built is destroyed.
enum class Warmup { Now, InBackground, BeforeFirstSend };

// The longest BeforeFirstSend holds the batches when start_sending() never comes.
inline constexpr std::chrono::milliseconds kFirstSendHold{10000};

// How long an event waits for others to share its batch (a full batch, a
// flush and the exit send at once): the events of a start, of a connect or
// of a sign-in go out in one request, not one each.
inline constexpr std::chrono::milliseconds kBatchInterval{2000};

// What a full queue dropped in a burst is told once, when the queue is empty
// again: the line "Analytics queue full, dropped <N> events" and the event
// "analytics_events_dropped" with "dropped_count" and "queue_capacity".

// The engine's start-up: determines the identifier (in the per-user data
// folder), creates the client, writes "Backend Posthog User ID: <id>" and
// records "backend_module_loaded". Later calls do nothing.
void setup_backend_module(const Settings& settings, Warmup warmup = Warmup::Now);

// The facility alone, for a start that records one event and ends: no line,
// no "backend_module_loaded". setup_backend_module after it does the rest.
void setup_facility(const Settings& settings, Warmup warmup = Warmup::Now);

// Waits for a warm-up still running and registers the exit flush, once;
// later calls (and calls after a set-up with Warmup::Now) do nothing.
void arm_exit_flush();

// Ends the hold of a set-up with Warmup::BeforeFirstSend: the start is
// over (the window is shown and idle), so the HTTP library's set-up and the
// first batches no longer compete with it. Does nothing otherwise.
void start_sending();

// The program's exit hooks, all of them, newest first: what must run before
// the exit flush when the flush is registered again after a late warm-up
// (Warmup::BeforeFirstSend). Set once, before the first hook exists.
void set_exit_work(void (*work)());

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

// Flushes within a bounded time (about 0.8 s, even when the host accepts
// connections but never answers) and stops the sender; safe to call twice.
// setup_backend_module registers it with std::atexit before any other exit
// hook exists, so it runs after the application's hooks and sends what they
// recorded. Events recorded after it are dropped.
void shutdown();

// What became of the events of this process so far.
struct Stats {
    uint64_t recorded = 0;       // accepted by record_event / record_failure
    uint64_t sent = 0;           // accepted by PostHog (2xx)
    uint64_t overflowed = 0;     // dropped from a full queue, oldest first
    uint64_t refused = 0;        // answered 4xx (a refused key): not retried
    uint64_t undelivered = 0;    // retries used up, or given up at process end
    uint64_t unsent = 0;         // sending off (no key or host), or after shutdown
};
Stats stats();

// What carries a batch to PostHog. The default posts over HTTP(S) to
// <host>/batch/. Tests and tools may install another one (an in-memory sink).
class Transport {
public:
    virtual ~Transport() = default;
    struct Result {
        int status = 0;        // HTTP status, 0 when no answer came
        std::string error;     // transport-level failure, empty on an answer
        // With status 0: true when the host could not be reached at all (the
        // connection was refused or never made), false when the exchange
        // broke off after connecting (a reset, a read that failed). Only the
        // former makes the final flush stop early.
        bool unreachable = false;
    };
    // `body` is the JSON batch; called on the sender thread only.
    virtual Result send(const std::string& url, const std::string& body) = 0;
    // The longest the next send may take; lowered near process end so the
    // final flush stays bounded. Called on the sender thread only.
    virtual void set_time_limit(std::chrono::milliseconds /*limit*/) {}
    // Ends a send in progress as soon as it can and makes later sends fail
    // at once. Called from another thread at process end.
    virtual void cancel() {}
};
// Replaces the transport (before or after set-up); nullptr restores the
// HTTP one.
void set_transport(std::unique_ptr<Transport> transport);

}  // namespace kavri::analytics
