// The request layer on the wire: URL rules, headers and body bytes as the
// service receives them.

#include "account_window.h"

#include "kavrivpn/api/api_manager.h"

#include <QNetworkReply>
#include <QPointer>

#include <httplib.h>

#include <atomic>
#include <thread>

using namespace kavri;
using namespace kavri::testing;

namespace {

class ApiRequests : public AccountWindowTest {
protected:
    void SetUp() override {
        // The base has to go first: it starts the service whose address the manager is given.
        AccountWindowTest::SetUp();
        api = std::make_unique<APIManager>(QString::fromStdString(service.base_url()));
    }
    // Sends and waits for the reply; returns the request as received.
    devservice::RecordedRequest send(const QString& endpoint, const QString& method = "GET", const Json& data = Json()) {
        const size_t before = service.requests().size();
        // QPointer becomes null if the reply is deleted elsewhere. The wait below then runs into
        // its time limit instead of reading a dead object.
        QPointer<QNetworkReply> reply = api->make_request(endpoint, method, data);
        EXPECT_TRUE(reply);
        EXPECT_TRUE(wait_for([&] { return reply && reply->isFinished(); }));
        // The test owns the reply and deletes it here; deleting null is harmless if none was made.
        delete reply.data();
        const auto all = service.requests();
        // Exactly one more request, so a repeated one would show, and the last entry of the log is
        // surely the one just sent.
        EXPECT_EQ(all.size(), before + 1);
        // back() on an empty list is undefined, so a request that never arrived gives an empty
        // record and the test fails on its values.
        return all.empty() ? devservice::RecordedRequest{} : all.back();
    }
    std::unique_ptr<APIManager> api;
};

// Without a query the path gets a closing slash unless it has one. With a query the slashes at the
// very end are removed instead: "x/?a=1//" becomes "x/?a=1", while the slash before the question
// mark stays.
TEST(ApiUrls, TrailingSlashAddedOrRemovedAfterAQuery) {
    const struct {
        const char* endpoint;
        const char* url;
    } cases[] = {
        {"vpn-servers", "http://h/api/vpn-servers/"},
        {"vpn-servers/", "http://h/api/vpn-servers/"},
        {"x/?a=1//", "http://h/api/x/?a=1"},
        {"x/?a=1", "http://h/api/x/?a=1"},
        {"platega/create-payment/?userid=u42&amount=750&method=2",
         "http://h/api/platega/create-payment/?userid=u42&amount=750&method=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(APIManager::request_url("http://h", c.endpoint), c.url) << c.endpoint;
}

TEST_F(ApiRequests, UrlRulesHoldOnTheWire) {
    EXPECT_EQ(send("vpn-servers").target, "/api/vpn-servers/");
    // The service splits the target at the question mark, so a slash left over from the endpoint
    // would turn up in `query` as "a=1/".
    const auto r = send("x/?a=1//");
    EXPECT_EQ(r.path, "/api/x/");
    EXPECT_EQ(r.query, "a=1");
}

// A restored session gets the network ready on another thread while the
// window is built; the first request, made at once or later, waits for what
// is left of it and goes out as ever, and asking again changes nothing.
TEST_F(ApiRequests, RequestsAfterTheNetworkWasPreparedGoOut) {
    // Runs both timings: the request sent while preparation may still be going on, and the request
    // sent 200 ms later.
    for (const bool wait_first : {false, true}) {
        // A new manager for each round, as the one from the round before has already been
        // prepared.
        api = std::make_unique<APIManager>(QString::fromStdString(service.base_url()));
        api->prepare_network();
        api->prepare_network();
        if (wait_first) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(send("vpn-servers").target, "/api/vpn-servers/") << wait_first;
        // Asks once more after a request has gone out; the next request must still work.
        api->prepare_network();
        EXPECT_EQ(send("user-info").target, "/api/user-info/") << wait_first;
    }
}

TEST(ApiPreparation, AManagerDestroyedWhileItsNetworkIsPreparedEndsCleanly) {
    // The manager goes out of scope right after preparation was started, so its destructor has to
    // cope with work still under way. There is nothing to compare: a crash or a hang is the
    // failure. It is repeated because thread timing differs from run to run.
    for (int i = 0; i < 3; ++i) {
        APIManager api(QStringLiteral("http://127.0.0.1:9"));
        api.prepare_network();
    }
}

TEST_F(ApiRequests, HeadersWithAndWithoutToken) {
    const auto anonymous = send("user-info/");
    // The header has to be missing altogether, not sent with an empty value.
    EXPECT_FALSE(anonymous.header("Authorization"));
    EXPECT_EQ(anonymous.header("Content-Type"), "application/json");  // on a GET too

    api->set_token("tok-0123456789");
    const auto signed_in = send("user-info/");
    EXPECT_EQ(signed_in.header("Authorization"), "Token tok-0123456789");
    EXPECT_EQ(signed_in.header("Content-Type"), "application/json");
    EXPECT_EQ(signed_in.method, "GET");
    EXPECT_TRUE(signed_in.body.empty());

    // An empty token takes the header away again, which is how a sign-out reaches the wire.
    api->set_token(QString());
    EXPECT_FALSE(send("user-info/").header("Authorization"));
}

TEST_F(ApiRequests, SignInBodyBytesEscapeNonAsciiInCallerOrder) {
    Json data = Json::object();
    data["email"] = "ж";
    data["password"] = "p";
    const auto r = send("app/login/", "POST", data);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, R"({"email": "\u0436", "password": "p"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
}

TEST_F(ApiRequests, PostWithoutDataIsEmptyAndOtherMethodsSendNothing) {
    const auto empty = send("app/logout/", "POST");
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(empty.header("Content-Length"), "0");
    // An empty object counts as no data: the body is empty rather than "{}".
    EXPECT_TRUE(send("app/logout/", "POST", Json::object()).body.empty());
    // GET ignores data.
    EXPECT_TRUE(send("user-info/", "GET", Json{{"a", 1}}).body.empty());

    const size_t before = service.requests().size();
    // Method names are matched exactly, so lower-case "get" is refused just like "PUT". A refusal
    // is a null reply, which callers have to check for.
    EXPECT_EQ(api->make_request("user-info/", "PUT"), nullptr);
    EXPECT_EQ(api->make_request("user-info/", "get"), nullptr);
    // Gives the event loop time to send, so an unchanged count means that nothing was on its way.
    settle();
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(ApiRequests, RequestDataThatIsNotAnObjectIsRecordedAsARequestError) {
    // The error is caught inside make_request: the caller gets null, and the line and the event
    // carry the details.
    EXPECT_EQ(api->make_request("app/login/", "POST", Json::array({1})), nullptr);
    EXPECT_TRUE(lines.any_starts_with("Error in APIManager.make_request: "));
    const auto errors = capture.named("api_request_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["properties"]["endpoint"], "app/login/");
    EXPECT_EQ(errors[0]["properties"]["method"], "POST");
}

TEST(ApiBodies, EscapesAsTheServiceExpects) {
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json{{"q", "a\"b\\c/d"}}, R"({"q": "a\"b\\c/d"})"},
        {Json{{"c", "\n\r\t\b\f\x01\x7f"}}, R"({"c": "\n\r\t\b\f\u0001\u007f"})"},
        {Json{{"e", "😀"}}, R"({"e": "\ud83d\ude00"})"},
        {Json{{"Ж", 1}, {"b", true}, {"n", nullptr}}, R"({"\u0416": 1, "b": true, "n": null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(APIManager::request_body(c.value).toStdString(), c.text);
}

TEST_F(ApiRequests, EveryTokenChangeIsRecorded) {
    api->set_token("t-1234");
    api->set_token("t-1234");
    api->set_token(QString());
    // Three calls give three events: setting the same token again counts, and so does clearing it.
    EXPECT_EQ(capture.named("api_token_set").size(), 3u);
}

// A service gone wrong on a loopback port: a reply far larger than any the
// client needs with its Content-Length, one without end as fast as it can
// go, and one that trickles for ever. Each counts the bytes the client took.
class HostileService {
public:
    HostileService() {
        server_.Get("/api/user-info/", [this](const httplib::Request&, httplib::Response& res) {
            const size_t total = 50u << 20;
            res.set_content_provider(total, "application/json", [this](size_t offset, size_t length, httplib::DataSink& sink) {
                std::string chunk(std::min<size_t>(length, 64 * 1024), ' ');
                if (offset == 0) chunk[0] = '[';
                return write(sink, chunk);
            });
        });
        server_.Get("/api/app/subscription-link/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                return !stopping_ && write(sink, std::string(64 * 1024, ' '));
            });
        });
        server_.Get("/api/vpn-servers/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                if (stopping_) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return write(sink, " ");
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostileService() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // What the client's socket took of the bodies so far.
    std::uint64_t sent() const { return sent_; }

private:
    bool write(httplib::DataSink& sink, const std::string& bytes) {
        if (!sink.write(bytes.data(), bytes.size())) return false;
        sent_ += bytes.size();
        return true;
    }

    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// A reply that passes the size bound is cut by it, whether its length is
// announced or it has none: with a time bound far beyond the wait, a reply
// that ends at all was cut by its size, and what it holds stays within the
// bound. A reply that only trickles is the time bound's.
TEST_F(ApiRequests, RepliesBeyondTheBoundsAreAbortedAsFailedRequests) {
    const std::int64_t cap = 4 * 1024 * 1024;
    const struct {
        const char* endpoint;
        std::chrono::milliseconds max_time;
        const char* cut_by;
    } cases[] = {
        {"user-info/", std::chrono::minutes(30), "more than 4194304 bytes"},              // 50 MB, announced
        {"app/subscription-link/", std::chrono::minutes(30), "more than 4194304 bytes"},  // endless, fast
        {"vpn-servers/", std::chrono::milliseconds(1500), "no end within 1500 ms"},        // endless, slow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        HostileService hostile;
        APIManager bounded(hostile.base_url());
        bounded.set_reply_limits({cap, c.max_time});
        QPointer<QNetworkReply> reply = bounded.make_request(c.endpoint);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(wait_for([&] { return reply->isFinished(); }, 120000));
        EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
        EXPECT_LE(reply->bytesAvailable(), cap + 64 * 1024);
        // The socket's buffers hold a few MB at most; the rest was never sent.
        EXPECT_LT(hostile.sent(), std::uint64_t(cap) * 4);
        EXPECT_EQ(lines.starting_with("Reply aborted: ").size(), 1u);
        EXPECT_TRUE(lines.has(std::string("Reply aborted: ") + c.cut_by + " from " +
                              hostile.base_url().toStdString() + "/api/" + c.endpoint));
        lines.clear();
        delete reply.data();
    }
}

// Through the window: the oversized reply takes the request-failure path
// (its line and event), no handler sees it, and nothing of it is printed.
TEST_F(ApiRequests, AnOversizedReplyReachesTheWindowAsAFailedRequest) {
    HostileService hostile;
    auto window = make_window(hostile.base_url().toStdString());
    // Called directly, without a sign-in, so this is the request whose failure is awaited. No
    // limits are set here: the window's own bounds have to cut the reply.
    window->account().load_user_info();
    ASSERT_TRUE(wait_for([&] { return capture.has("api_response_error"); }, 60000));
    EXPECT_TRUE(lines.any_starts_with("API Error: "));
    // A body printed by mistake would make a line of megabytes; ordinary lines stay well below
    // 8192 bytes.
    for (const auto& line : lines.all()) EXPECT_LT(line.size(), 8192u);
}

}  // namespace
