#include "analytics/http_transport.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kavri::analytics {
namespace {

void apply(httplib::Client& client, std::chrono::milliseconds limit) {
    const auto connect = std::min(limit, HttpTransport::kConnectLimit);
    client.set_connection_timeout(connect);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
}

// A reset, a read or write that failed, a handshake cut short: the host was
// there and the next try may well go through. Everything else (refused,
// timed out connecting, a certificate that fails) will not change at once.
bool broke_off_after_connecting(httplib::Error error) {
    switch (error) {
        case httplib::Error::Read:
        case httplib::Error::Write:
        case httplib::Error::SSLConnection:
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

void prepare_http_library() {
    // Constructing an HTTPS client creates a TLS context; it connects nowhere.
    httplib::Client tls_probe("https://127.0.0.1");
    (void)tls_probe.is_valid();

    // One exchange shaped like a batch post walks the client's request and
    // response path once.
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.Post("/batch/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"status\":1}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    std::atomic<bool> listen_returned{false};
    std::thread listener([&server, &listen_returned] {
        server.listen_after_bind();
        listen_returned = true;
    });
    {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(false);
        apply(client, std::chrono::milliseconds(2000));
        (void)client.Post("/batch/", httplib::Headers{{"User-Agent", "kavrivpn-desktop"}}, "{}", "application/json");
    }
    // stop() does nothing until the loop runs.
    while (!server.is_running() && !listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    listener.join();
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
        result.unreachable = true;
        return result;
    }
    std::string origin;
    std::string path;
    if (!split_url(url, origin, path)) {
        result.error = "bad URL";
        result.unreachable = true;
        return result;
    }
    auto client = client_for(origin);
    if (!client->is_valid()) {
        result.error = "unsupported URL";
        result.unreachable = true;
        return result;
    }
    apply(*client, limit_);
    httplib::Headers headers = {{"User-Agent", "kavrivpn-desktop"}};
    auto response = client->Post(path.c_str(), headers, body, "application/json");
    if (!response) {
        const auto error = response.error();
        result.error = httplib::to_string(error);
        result.unreachable = !broke_off_after_connecting(error);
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
