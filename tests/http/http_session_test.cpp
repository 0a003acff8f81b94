// Exchanges through the real HTTP module (beside this test program) with
// servers on 127.0.0.1.
#include "http/http_client.h"

#include "analytics/test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace kavri::http;

namespace {

// A server that is let go of by the test: /held answers only after release().
class LocalServer {
public:
    // The routes are in place before the listening thread starts, so no request can meet a server
    // without them. The port is bound here and not on the thread, so origin() is right as soon as
    // the constructor returns.
    LocalServer() {
        server_.Get("/echo-header", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Probe"), "text/plain");
        });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed"); });
        server_.Get("/landed", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
        server_.Get("/thousand", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1000, 'x'), "text/plain");
        });
        // Counting and notifying under the mutex tells wait_until_held() that a request has
        // arrived. The wait then gives the mutex up, so release() can take it; once released_ is
        // set, later requests pass straight through.
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // The order matters: a handler still waiting in /held would keep the listening thread from
    // finishing, and the join would hang. So the handlers are let go first, then the server is
    // stopped, then the thread is joined.
    ~LocalServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    void wait_until_held() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_ > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        // Wakes all waiters, because handlers and wait_until_held() share the one condition
        // variable and each checks its own predicate.
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards held_ and released_, which the server's handler threads and the test's threads both
    // use.
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

// Sets the target alone, so callers rely on the method that a new Request starts with; the routes
// asked for this way are registered for GET.
Request get(const std::string& target) {
    Request request;
    request.target = target;
    return request;
}

TEST(HttpSession, AnswersComeBackWithTheirStatusAndBody) {
    LocalServer server;
    Request with_header = get("/echo-header");
    with_header.headers = {{"X-Probe", "sent along"}};
    Request post;
    post.method = Method::Post;
    post.target = "/echo";
    post.body = "{\"a\":1}";
    post.content_type = "application/json";
    // The same target is also sent without this flag in the cases below: followed it ends at
    // /landed with 200, otherwise the 302 itself is the answer.
    Request followed = get("/moved");
    followed.follow_redirects = true;
    // /thousand sends 1000 bytes, so this limit is met but not passed. With the 999 of the next
    // test it pins the limit as inclusive.
    Request at_limit = get("/thousand");
    at_limit.max_body = 1000;

    struct Case {
        const char* name;
        Request request;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"headers sent", with_header, 200, "sent along"},
        {"post with its type and body", post, 201, "application/json|{\"a\":1}"},
        {"an error status is an answer", get("/missing"), 404, "nope"},
        {"a redirect followed when asked", followed, 200, "landed"},
        {"a redirect kept otherwise", get("/moved"), 302, ""},
        {"a body exactly at the limit", at_limit, 200, std::string(1000, 'x')},
    };
    // One session sends every case in turn, so anything carried over from one exchange to the
    // next, such as a redirect setting or a body limit, would show as a wrong status or body.
    const auto session = open_session(server.origin());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = session->send(c.request);
        ASSERT_TRUE(response.answered()) << response.failure_text;
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_FALSE(response.body_too_long);
    }
}

// Bodies past a limit, each counting what the server got out: one announced
// by its Content-Length, the same without one, one that never ends, and the
// answer to a POST.
class OversizedServer {
public:
    static constexpr size_t kHuge = 50u << 20;

    OversizedServer() {
        server_.Get("/announced", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kHuge, "application/octet-stream",
                                     [this](size_t, size_t length, httplib::DataSink& sink) {
                                         return write(sink, std::min<size_t>(length, 64 * 1024));
                                     });
        });
        auto endless = [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t, httplib::DataSink& sink) {
                                                 return !stopping_ && write(sink, 64 * 1024);
                                             });
        };
        server_.Get("/endless", endless);
        server_.Post("/endless", endless);
        server_.Get("/thousand", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1000, 'x'), "text/plain");
        });
        server_.Post("/thousand", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1000, 'x'), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~OversizedServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    size_t sent() const { return sent_; }

private:
    bool write(httplib::DataSink& sink, size_t length) {
        const std::string piece(length, 'x');
        if (!sink.write(piece.data(), piece.size())) return false;
        sent_ += length;
        return true;
    }

    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// Over the limit the exchange ends there, GET or POST: an announced length
// before the body is read, an unannounced or endless body at the byte that
// passes the limit. The server gets out no more than the socket's buffers
// hold beyond it, so an endless body ends at all, and memory stays bounded.
TEST(HttpSession, ABodyOverTheLimitEndsTheExchange) {
    const struct {
        const char* name;
        Method method;
        const char* target;
        size_t limit;
    } cases[] = {
        {"a little over", Method::Get, "/thousand", 999},
        {"a little over, POST", Method::Post, "/thousand", 999},
        {"announced over", Method::Get, "/announced", 1u << 20},
        {"endless", Method::Get, "/endless", 1u << 20},
        {"endless, POST", Method::Post, "/endless", 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OversizedServer server;
        Request request = get(c.target);
        request.method = c.method;
        request.max_body = c.limit;
        const Response response = open_session(server.origin())->send(request);
        EXPECT_TRUE(response.body_too_long);
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.failure, Failure::Canceled);
        EXPECT_LE(response.body.size(), c.limit);
        EXPECT_LT(server.sent(), OversizedServer::kHuge / 4);
        if (std::string(c.target) == "/announced") {
            EXPECT_TRUE(response.body.empty()) << "the body was read before its length was looked at";
        }
    }
}

TEST(HttpSession, FailuresSayWhatWentWrong) {
    LocalServer plain;
    httplib::SSLServer self_signed(HTTP_FIXTURES "/self_signed_cert.pem", HTTP_FIXTURES "/self_signed_key.pem");
    // Checked before the thread is started, so a failed assertion returns with no thread left to
    // join.
    ASSERT_TRUE(self_signed.is_valid());
    // The check under test is the certificate, not how fast a loaded machine
    // gets through a handshake.
    self_signed.set_read_timeout(std::chrono::minutes(2));
    self_signed.set_write_timeout(std::chrono::minutes(2));
    // Set by the handler, which runs after a request has been read over the finished TLS
    // connection. It stays false when the client gives up at the certificate.
    bool self_signed_reached = false;
    self_signed.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        self_signed_reached = true;
        res.set_content("should not be read", "text/plain");
    });
    const int tls_port = self_signed.bind_to_any_port("127.0.0.1");
    std::thread tls_thread([&] { self_signed.listen_after_bind(); });
    const kavri::analytics::testing::RefusingHost refusing;

    struct Case {
        const char* name;
        std::string origin;
        Failure failure;
    };
    // Each origin fails at a different step: nothing accepts the connection, the handshake meets a
    // certificate that is self-signed, the other side does not speak TLS at all, or the scheme is
    // turned down.
    const std::vector<Case> cases = {
        {"refused", refusing.host(), Failure::Connection},
        {"a certificate nobody vouches for", "https://127.0.0.1:" + std::to_string(tls_port), Failure::CertificateCheck},
        {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(plain.port()), Failure::TlsHandshake},
        {"a scheme not spoken", "ftp://127.0.0.1:21", Failure::BadAddress},
    };
    // From here to the join the checks are EXPECT and not ASSERT: an early return would destroy
    // tls_thread while it is still joinable, which ends the whole program.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = open_session(c.origin)->send(get("/"));
        EXPECT_EQ(response.failure, c.failure) << response.failure_text;
        EXPECT_FALSE(response.failure_text.empty());
        EXPECT_EQ(response.status, 0);
    }
    EXPECT_FALSE(self_signed_reached) << "the request went out over an unchecked connection";
    self_signed.stop();
    tls_thread.join();
}

TEST(HttpSession, AnAnswerLaterThanTheReadTimeOutIsAReadFailure) {
    LocalServer server;
    Request request = get("/held");
    // The handler is let go when the server is destroyed, after send() has returned, so the 50 ms
    // must run out. The connection itself succeeds, which makes this a Read failure and not a
    // Connection one.
    request.read_timeout = std::chrono::milliseconds(50);
    const Response response = open_session(server.origin())->send(request);
    EXPECT_EQ(response.failure, Failure::Read) << response.failure_text;
}

// The server never answers until the test ends: only stop() can end the
// exchange (a hang here ends in the suite's time-out).
TEST(HttpSession, StopEndsAnExchangeInFlightFromAnotherThread) {
    LocalServer server;
    const std::shared_ptr<Session> session = open_session(server.origin());
    Request request = get("/held");
    // Far longer than the test should take, so the read time-out can't be what ends the exchange.
    request.read_timeout = std::chrono::minutes(10);
    auto sent = std::async(std::launch::async, [&] { return session->send(request); });
    // Without this wait stop() could run before the request is sent, and the test would not show
    // that it ends an exchange in flight.
    server.wait_until_held();
    session->stop();
    const Response response = sent.get();
    EXPECT_FALSE(response.answered());
    EXPECT_NE(response.body, "late");
}

}  // namespace
