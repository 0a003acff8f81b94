#pragma once
// Posts batches to PostHog over HTTP or HTTPS (server certificates checked).

#include "analytics/analytics.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace httplib {
class Client;
}

namespace kavri::analytics {

class HttpTransport : public Transport {
public:
    HttpTransport();
    ~HttpTransport() override;

    Result send(const std::string& url, const std::string& body) override;
    void set_time_limit(std::chrono::milliseconds limit) override;
    void cancel() override;

    // Connecting never takes longer than this, whatever the time limit.
    static constexpr std::chrono::milliseconds kConnectLimit{3000};
    static constexpr std::chrono::milliseconds kDefaultLimit{10000};

private:
    std::shared_ptr<httplib::Client> client_for(const std::string& origin);

    std::mutex mutex_;  // guards client_ and origin_ against cancel()
    std::shared_ptr<httplib::Client> client_;
    std::string origin_;
    std::chrono::milliseconds limit_{kDefaultLimit};
    std::atomic<bool> cancelled_{false};
};

// Initialises the TLS library now. Its own exit hook is registered on first
// use; done before the facility's hook, it runs after the final flush
// instead of pulling TLS away from under it.
void initialise_tls();

// Splits "https://host:port/path" into "https://host:port" and "/path".
bool split_url(const std::string& url, std::string& origin, std::string& path);

}  // namespace kavri::analytics
