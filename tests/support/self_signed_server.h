#pragma once
// An HTTPS server on 127.0.0.1 whose certificate nobody vouches for: it is
// signed by itself. Every GET and POST is answered 200 with the body given.
// A client that checks certificates ends the handshake, so no request ever
// reaches a handler: reached() stays false.

#include "support/test_paths.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kavri::testing {

class SelfSignedServer {
public:
    explicit SelfSignedServer(std::string body = "{}", std::string type = "application/json")
        : server_(KAVRIVPN_TEST_TLS_FIXTURES "/self_signed_cert.pem", KAVRIVPN_TEST_TLS_FIXTURES "/self_signed_key.pem") {
        const auto answer = [this, body, type](const httplib::Request&, httplib::Response& res) {
            reached_ = true;
            res.set_content(body, type);
        };
        // A handshake on a loaded machine can take longer than the library's
        // few seconds; the check under test is the certificate, not the speed.
        server_.set_read_timeout(std::chrono::minutes(2));
        server_.set_write_timeout(std::chrono::minutes(2));
        server_.Get(".*", answer);
        server_.Post(".*", answer);
        if (server_.is_valid()) port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            thread_ = std::thread([this] {
                server_.listen_after_bind();
                listen_returned_ = true;
            });
            // stop() does nothing until the loop runs.
            while (!server_.is_running() && !listen_returned_) std::this_thread::yield();
        }
    }
    ~SelfSignedServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    SelfSignedServer(const SelfSignedServer&) = delete;
    SelfSignedServer& operator=(const SelfSignedServer&) = delete;

    bool listening() const { return port_ > 0; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    bool reached() const { return reached_; }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> reached_{false};
    std::atomic<bool> listen_returned_{false};
};

}  // namespace kavri::testing
