#include "analytics/http_transport.h"

#include <httplib.h>

#include <algorithm>

namespace kavri::analytics {
namespace {

void apply(httplib::Client& client, std::chrono::milliseconds limit) {
    const auto connect = std::min(limit, HttpTransport::kConnectLimit);
    client.set_connection_timeout(connect);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
}

}  // namespace

bool split_url(const std::string& url, std::string& origin, std::string& path) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    const auto path_start = url.find('/', scheme_end + 3);
    origin = url.substr(0, path_start);
    path = path_start == std::string::npos ? "/" : url.substr(path_start);
    return origin.size() > scheme_end + 3;
}

void initialise_tls() {
    // Constructing an HTTPS client creates a TLS context; it connects nowhere.
    httplib::Client tls_probe("https://127.0.0.1");
    (void)tls_probe.is_valid();
}

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

std::shared_ptr<httplib::Client> HttpTransport::client_for(const std::string& origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_ || origin_ != origin) {
        client_ = std::make_shared<httplib::Client>(origin);
        client_->set_keep_alive(false);
        client_->set_follow_location(false);
        origin_ = origin;
    }
    return client_;
}

Transport::Result HttpTransport::send(const std::string& url, const std::string& body) {
    Result result;
    if (cancelled_) {
        result.error = "cancelled";
        return result;
    }
    std::string origin;
    std::string path;
    if (!split_url(url, origin, path)) {
        result.error = "bad URL";
        return result;
    }
    auto client = client_for(origin);
    if (!client->is_valid()) {
        result.error = "unsupported URL";
        return result;
    }
    apply(*client, limit_);
    httplib::Headers headers = {{"User-Agent", "kavrivpn-desktop"}};
    auto response = client->Post(path.c_str(), headers, body, "application/json");
    if (!response) {
        result.error = httplib::to_string(response.error());
        return result;
    }
    result.status = response->status;
    return result;
}

void HttpTransport::set_time_limit(std::chrono::milliseconds limit) {
    limit_ = std::max(limit, std::chrono::milliseconds(1));
}

void HttpTransport::cancel() {
    cancelled_ = true;
    std::shared_ptr<httplib::Client> client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client = client_;
    }
    // Shuts the socket of a request in flight; the sender's read then fails.
    if (client) client->stop();
}

}  // namespace kavri::analytics
