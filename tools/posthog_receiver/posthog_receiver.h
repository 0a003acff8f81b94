#pragma once
// A stand-in for PostHog's ingestion: receives the batch capture endpoint
// (POST <prefix>/batch/, body {"api_key", "batch": [event, ...]}, plain JSON
// or with "Content-Encoding: gzip") and hands on every event.
//
//   httplib::Server server;
//   kavri::posthog_receiver::ReceiverOptions options;
//   options.events_file = "events.jsonl";
//   kavri::posthog_receiver::mount(server, "/posthog", options);
//   // clients then use host "http://127.0.0.1:<port>/posthog"
//
// For tests, LocalReceiver runs one on an ephemeral 127.0.0.1 port:
//
//   kavri::posthog_receiver::LocalReceiver receiver;
//   settings.posthog_host = receiver.host();
//   ...
//   receiver.wait_for_events(3, std::chrono::seconds(5));
//   receiver.events();  // every event received, in arrival order

#include "common/json.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kavri::posthog_receiver {

struct ReceiverOptions {
    // Called once for each event of every accepted batch, on a server thread;
    // several batches may be handled at once.
    std::function<void(const Json& event)> on_event;
    // When not empty, each accepted event is appended as one JSON line.
    std::filesystem::path events_file;
    // Called for every well-formed batch before it is checked, whatever the
    // answer will be; on a server thread.
    std::function<void(const Json& batch)> on_batch;
    // When not empty, a batch with another "api_key" is refused with 401, as
    // PostHog refuses an unknown project key.
    std::string expected_api_key;
    // Fault injection: the status to answer a well-formed batch with; a
    // status outside 2xx accepts none of its events. Unset: 200.
    std::function<int(const Json& batch)> reply_status;
};

// Adds the handlers for POST <prefix>/batch/ and <prefix>/batch to `server`.
// `prefix` is "" or starts with "/" and has no trailing "/". Malformed
// bodies get 400. (If you run `server` yourself: httplib's stop() is a no-op
// until listen_after_bind() has started; wait for is_running() first.)
void mount(httplib::Server& server, const std::string& prefix, ReceiverOptions options);

// Parses a batch body; false (with the reason) unless it is an object with a
// "batch" array of objects.
bool decode_batch(const std::string& body, Json& batch, std::string* error = nullptr);

// A receiver on its own server thread, running when the constructor returns at 127.0.0.1:<ephemeral port>, mounted
// at `prefix`. Keeps every accepted event in memory (and also passes it to
// options.on_event / options.events_file). Stops when destroyed.
class LocalReceiver {
public:
    explicit LocalReceiver(ReceiverOptions options = {}, std::string prefix = "");
    ~LocalReceiver();
    LocalReceiver(const LocalReceiver&) = delete;
    LocalReceiver& operator=(const LocalReceiver&) = delete;

    int port() const;
    // "http://127.0.0.1:<port><prefix>": the PostHog host setting.
    std::string host() const;

    std::vector<Json> events() const;        // accepted events, arrival order
    std::vector<Json> batches() const;       // every well-formed batch, accepted or not
    size_t request_count() const;            // POST requests received, any outcome
    // Waits until at least `count` events were accepted.
    bool wait_for_events(size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri::posthog_receiver
