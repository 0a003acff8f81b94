#include "analytics/http_transport.h"

#include "http/http_client.h"

#include <algorithm>

namespace kavri::analytics {
namespace {

// A reset, a read or write that failed, a handshake cut short: the host was
// there and the next try may well go through. Everything else (refused,
// timed out connecting, a certificate that fails, no HTTP module) will not
// change at once.
bool broke_off_after_connecting(http::Failure failure) {
    switch (failure) {
        case http::Failure::Read:
        case http::Failure::Write:
        case http::Failure::TlsHandshake:
            return true;
        default:
            return false;
    }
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

void prepare_http_library(bool tls) { http::warm_up(tls); }

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

std::shared_ptr<http::Session> HttpTransport::session_for(const std::string& origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || origin_ != origin) {
        session_ = http::open_session(origin);
        origin_ = origin;
    }
    return session_;
}

Transport::Result HttpTransport::send(const std::string& url, const std::string& body) {
    Result result;
    if (cancelled_) {
        result.error = "cancelled";
        result.unreachable = true;
        return result;
    }
    std::string origin;
    http::Request request;
    if (!split_url(url, origin, request.target)) {
        result.error = "bad URL";
        result.unreachable = true;
        return result;
    }
    auto session = session_for(origin);
    request.method = http::Method::Post;
    request.headers = {{"User-Agent", "kavrivpn-desktop"}};
    request.body = body;
    request.content_type = "application/json";
    request.connect_timeout = std::min(limit_, kConnectLimit);
    request.read_timeout = limit_;
    request.write_timeout = limit_;
    const http::Response response = session->send(request);
    if (response.failure == http::Failure::BadAddress) {
        result.error = "unsupported URL";
        result.unreachable = true;
        return result;
    }
    if (!response.answered()) {
        result.error = response.failure_text;
        result.unreachable = !broke_off_after_connecting(response.failure);
        return result;
    }
    result.status = response.status;
    return result;
}

void HttpTransport::set_time_limit(std::chrono::milliseconds limit) {
    limit_ = std::max(limit, std::chrono::milliseconds(1));
}

void HttpTransport::cancel() {
    cancelled_ = true;
    std::shared_ptr<http::Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_;
    }
    // Shuts the socket of a request in flight; the sender's read then fails.
    if (session) session->stop();
}

}  // namespace kavri::analytics
