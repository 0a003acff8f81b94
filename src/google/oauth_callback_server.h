#pragma once
// The loopback listener of one Google sign-in attempt: a minimal HTTP server
// on 127.0.0.1 that waits for the browser's redirect, answers each request
// once (HTTP/1.0, one request per connection) and keeps the first usable
// authorization code. It runs on a thread of its own; the worker thread reads
// the code and may set the stop flag, both guarded here.

#include "google/callback_request.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kavri::platform {
class LoopbackListener;
}

namespace kavri::google {

class OAuthCallbackServer;

// Answers the GET requests of one attempt.
class OAuthCallbackHandler {
public:
    // `expected_state` is the state value of the attempt's authorization request.
    OAuthCallbackHandler(std::string expected_state, std::string icon_script_url);

    struct Answer {
        std::string bytes;                // the whole HTTP answer
        std::optional<std::string> code;  // set when the request carried a usable code
    };
    // A redirect with a code and the attempt's state gets the success page
    // and hands over the first code; anything else gets the one-line page and
    // records "google_oauth_callback_no_code".
    Answer do_GET(const CallbackRequest& request) const;

    // Requests are not logged: their query carries the code.
    void log_message() const {}

private:
    std::string expected_state_;
    std::string icon_script_url_;
};

// The whole answer for `status`, HTTP/1.0, with a "text/html" body.
std::string http_answer(int status, const std::string& reason, const std::string& body);

class OAuthCallbackServer {
public:
    struct Options {
        int port = 9089;
        // A connection that has not sent its whole request head by then is
        // dropped, so a silent peer can't hold the listener.
        std::chrono::milliseconds read_timeout{3000};
        // How long one wait for activity lasts before the stop flag is looked at again.
        std::chrono::milliseconds round{100};
        // Connections read at once; the oldest is dropped past this.
        std::size_t max_connections = 8;
        std::size_t max_request_line = kMaxRequestLine;
        std::size_t max_request_head = kMaxRequestHead;
    };

    // Binds 127.0.0.1:<port>. Throws platform::PlatformError when it can't
    // (the port taken by another program).
    OAuthCallbackServer(OAuthCallbackHandler handler, Options options);
    ~OAuthCallbackServer();
    OAuthCallbackServer(const OAuthCallbackServer&) = delete;
    OAuthCallbackServer& operator=(const OAuthCallbackServer&) = delete;

    int port() const { return port_; }

    // Answers requests one after the other until the stop flag is set, then
    // closes the socket (the port is free again when this returns).
    void serve_until_stopped();

    std::optional<std::string> auth_code() const;
    bool should_shutdown() const;
    void set_should_shutdown();
    // The code, if one arrived, and the stop flag set in the same step.
    std::optional<std::string> take_code_and_stop();

private:
    void answer(unsigned long long id, const std::string& bytes);

    OAuthCallbackHandler handler_;
    Options options_;
    std::unique_ptr<platform::LoopbackListener> listener_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::optional<std::string> auth_code_;  // guarded by mutex_
    bool should_shutdown_ = false;          // guarded by mutex_
};

}  // namespace kavri::google
