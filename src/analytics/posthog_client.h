#pragma once
// The PostHog client: callers put events into a bounded queue under a short
// lock; one sender thread takes them out in batches, posts them through the
// transport and retries with back-off when the network or the server fails.
// shutdown() drains within a fixed deadline, so quitting never hangs: there a
// failed batch is tried again at once, in its place, unless the host can't be
// reached at all.

#include "analytics/analytics.h"
#include "analytics/event_encoding.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kavri::analytics {

struct ClientOptions {
    std::string api_key;
    std::string host;         // "https://eu.i.posthog.com"; no trailing "/"
    std::string distinct_id;  // the installation identifier
    size_t queue_capacity = 50000;
    size_t max_batch_events = 100;
    int max_attempts = 5;  // per batch, the first try included; as many again while draining
    std::chrono::milliseconds first_retry_delay{250};
    std::chrono::milliseconds max_retry_delay{8000};
    std::chrono::milliseconds send_time_limit{10000};
    // What an exit gives the last batches. A host that answers at all takes
    // well under it (one request on a connection, or a new TLS handshake and
    // the request, a few round trips); a host that accepts and never answers
    // costs every exit exactly this long.
    std::chrono::milliseconds shutdown_time_limit{800};
    // Batches wait this long after the client is made, or until
    // start_sending(), whichever comes first; a flush or shutdown ends the
    // wait too. Zero: no wait.
    std::chrono::milliseconds first_send_hold{0};
    // A batch goes out once it is full (max_batch_events) or its oldest
    // event has waited this long, so that events recorded close together
    // share a request; a flush or shutdown sends at once. Zero: at once.
    std::chrono::milliseconds batch_interval{0};
    // Told on the sender thread, once per burst, how many events a full
    // queue dropped: when the queue is empty again after it (everything
    // kept has gone out), or at shutdown.
    std::function<void(uint64_t dropped)> on_burst_dropped;
    // Run on the sender thread once, before the first batch goes out, if
    // sending is on.
    std::function<void()> before_first_send;
};

class PosthogClient {
public:
    PosthogClient(ClientOptions options, std::shared_ptr<Transport> transport);
    ~PosthogClient();  // shutdown()
    PosthogClient(const PosthogClient&) = delete;
    PosthogClient& operator=(const PosthogClient&) = delete;

    // Sending needs both a key and a host; without them events are formed
    // and dropped.
    bool sending_enabled() const;

    void capture(std::string name, Json properties);
    // Ends the first-send hold.
    void start_sending();
    bool flush(std::chrono::milliseconds timeout);
    void shutdown();
    void set_transport(std::shared_ptr<Transport> transport);
    Stats stats() const;

    // The batch endpoint every batch goes to.
    std::string batch_url() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kavri::analytics
