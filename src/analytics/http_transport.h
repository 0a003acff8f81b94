#pragma once
// Posts batches to PostHog over HTTP or HTTPS (server certificates checked).

#include "analytics/analytics.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kavri::http {
class Session;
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
    std::shared_ptr<http::Session> session_for(const std::string& origin);

    std::mutex mutex_;  // guards session_ and origin_ against cancel()
    std::shared_ptr<http::Session> session_;
    std::string origin_;
    std::chrono::milliseconds limit_{kDefaultLimit};
    std::atomic<bool> cancelled_{false};
};

// Makes the HTTP library build, now, the state it otherwise builds on its
// first exchange: the TLS library (which registers its own exit hook) and
// the library's function-local statics, such as the pattern that parses a
// response's status line. Whatever is built lazily registers its destructor
// then; built after the facility registered its exit hook, it would be
// destroyed before the final flush, and every send of that flush would fail
// to read its answer. The HTTP module loads here (its libraries' static
// constructors and exit hooks with it), so this is what makes it ready.
// Called before that registration; performs one HTTP exchange with a server
// of its own on 127.0.0.1 (a few milliseconds). The TLS library is set up
// only with `tls` (a host reached over HTTPS).
void prepare_http_library(bool tls);

// Splits "https://host:port/path" into "https://host:port" and "/path".
bool split_url(const std::string& url, std::string& origin, std::string& path);

}  // namespace kavri::analytics
