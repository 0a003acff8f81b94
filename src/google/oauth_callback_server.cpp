#include "google/oauth_callback_server.h"

#include "analytics/analytics.h"
#include "google/callback_pages.h"
#include "platform/loopback_listener.h"

#include <map>

namespace kavri::google {

namespace {

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed state was right.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

constexpr std::chrono::milliseconds kSendTimeout{2000};

}  // namespace

std::string http_answer(int status, const std::string& reason, const std::string& body) {
    std::string out = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Server: KAVRI-VPN-OAuth\r\n";
    out += "Content-type: text/html\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

OAuthCallbackHandler::OAuthCallbackHandler(std::string expected_state, std::string icon_script_url)
    : expected_state_(std::move(expected_state)), icon_script_url_(std::move(icon_script_url)) {}

OAuthCallbackHandler::Answer OAuthCallbackHandler::do_GET(const CallbackRequest& request) const {
    try {
        const auto code = first_value(request.query, "code");
        const auto state = first_value(request.query, "state");
        if (code && state && !expected_state_.empty() && same_secret(*state, expected_state_)) {
            return {http_answer(200, "OK", success_page(icon_script_url_)), *code};
        }
        analytics::record_event("google_oauth_callback_no_code");
        return {http_answer(200, "OK", kPlainCallbackPage), std::nullopt};
    } catch (const std::exception& e) {
        analytics::record_failure(e);
        return {http_answer(500, "Internal Server Error", "<html><body>Internal Server Error</body></html>"),
                std::nullopt};
    }
}

OAuthCallbackServer::OAuthCallbackServer(OAuthCallbackHandler handler, Options options)
    : handler_(std::move(handler)),
      options_(options),
      listener_(std::make_unique<platform::LoopbackListener>(options.port)),
      port_(listener_->port()) {}

OAuthCallbackServer::~OAuthCallbackServer() = default;

std::optional<std::string> OAuthCallbackServer::auth_code() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return auth_code_;
}

bool OAuthCallbackServer::should_shutdown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return should_shutdown_;
}

void OAuthCallbackServer::set_should_shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    should_shutdown_ = true;
}

std::optional<std::string> OAuthCallbackServer::take_code_and_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auth_code_) should_shutdown_ = true;
    return auth_code_;
}

void OAuthCallbackServer::answer(unsigned long long id, const std::string& bytes) {
    listener_->reply_and_close(id, bytes, kSendTimeout);
}

void OAuthCallbackServer::serve_until_stopped() {
    struct Pending {
        std::string bytes;
        std::chrono::steady_clock::time_point opened;
    };
    std::map<platform::ConnectionId, Pending> pending;
    std::vector<platform::ConnectionId> finished;

    while (!should_shutdown()) {
        finished.clear();
        listener_->poll(options_.round, options_.max_connections, [&](const platform::LoopbackListener::Activity& a) {
            if (a.closed) {
                pending.erase(a.id);
                return;
            }
            Pending& p = pending[a.id];
            if (a.opened) p.opened = std::chrono::steady_clock::now();
            p.bytes.append(a.bytes);
        });

        for (auto it = pending.begin(); it != pending.end();) {
            // Once a code has been taken, nothing more is answered.
            if (should_shutdown()) break;
            const platform::ConnectionId id = it->first;
            const HeadParse head = parse_request_head(it->second.bytes, options_.max_request_line, options_.max_request_head);
            bool done = true;
            switch (head.status) {
                case HeadStatus::Incomplete:
                    done = false;
                    if (std::chrono::steady_clock::now() - it->second.opened >= options_.read_timeout) {
                        listener_->close(id);
                        done = true;
                    }
                    break;
                case HeadStatus::Malformed:
                    answer(id, http_answer(400, "Bad Request", "<html><body>Bad request</body></html>"));
                    break;
                case HeadStatus::LineTooLong:
                    answer(id, http_answer(414, "Request-URI Too Long", "<html><body>Request-URI Too Long</body></html>"));
                    break;
                case HeadStatus::TooLarge:
                    answer(id, http_answer(431, "Request Header Fields Too Large",
                                           "<html><body>Request Header Fields Too Large</body></html>"));
                    break;
                case HeadStatus::Complete:
                    if (head.request.method != "GET") {
                        answer(id, http_answer(501, "Not Implemented", "<html><body>Unsupported method</body></html>"));
                        break;
                    }
                    handler_.log_message();
                    OAuthCallbackHandler::Answer reply = handler_.do_GET(head.request);
                    answer(id, reply.bytes);
                    if (reply.code) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (!auth_code_) auth_code_ = std::move(reply.code);
                        should_shutdown_ = true;
                    }
                    break;
            }
            it = done ? pending.erase(it) : std::next(it);
        }
    }
    // Closing the listening socket frees the port at once.
    listener_.reset();
}

}  // namespace kavri::google
