// The loopback listener on its real port, driven over real connections:
// what each kind of request gets, which code is kept, and that nothing a
// local program sends crashes it or holds it.

#include "google_fixture.h"
#include "google/callback_pages.h"
#include "google/oauth_callback_server.h"
#include "platform/loopback_listener.h"
#include "platform/platform_error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kavri::testing {
namespace {

using google::OAuthCallbackHandler;
using google::OAuthCallbackServer;

constexpr int kPort = google::kCallbackPort;
// The case test below spells this value in capitals by hand, so the two have to be changed
// together.
constexpr const char* kState = "attempt-state-value";

// The closing blank line ends the head, so the listener can answer at once. The target goes in
// unchanged, which lets a test pass an absolute URL as well as a path.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost:9089\r\n\r\n"; }

// Runs a real server on its own thread for each test. The port is fixed, so two of these tests
// cannot run at the same time on one machine, and each must free the port before the next begins.
class CallbackServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    // Call stop() before a second start(): assigning to a std::thread that is still joinable
    // terminates the process.
    void start(OAuthCallbackServer::Options options = {}) {
        options.port = kPort;
        // A time-out left at its default is shortened to 300 ms, so tests that wait for silent
        // connections to be dropped stay quick. A caller that passes the default value on purpose
        // gets 300 ms too.
        if (options.read_timeout == OAuthCallbackServer::Options{}.read_timeout) {
            options.read_timeout = std::chrono::milliseconds(300);
        }
        // The port is bound here, in the constructor, so a taken port throws on the test's thread.
        // The same exception leaving the serving thread would end the whole process.
        server = std::make_unique<OAuthCallbackServer>(OAuthCallbackHandler(kState, "https://cdn.example/fa.js"), options);
        thread = std::thread([this] { server->serve_until_stopped(); });
    }
    void stop() {
        // The flag has to come before the join, which would otherwise wait for a listener nobody
        // has told to end. Both checks let this run after a test that joined the thread itself, or
        // when no server was built.
        if (server) server->set_should_shutdown();
        if (thread.joinable()) thread.join();
    }
    // The code as the worker sees it: the listener takes it just after answering.
    std::optional<std::string> taken_code() {
        // If the wait ends without a code, the second read returns nullopt and the caller's
        // comparison fails.
        wait_until([&] { return server->auth_code().has_value(); });
        return server->auth_code();
    }
    // The listener still answers: a request without a code gets the one-line page.
    void expect_still_serving() {
        // Usable only while no code has been taken, since a successful redirect ends the listener.
        // This sends a request of its own, which counts among the no-code events.
        EXPECT_EQ(body_of(http_exchange(kPort, get("/callback"))), google::kPlainCallbackPage);
        EXPECT_FALSE(server->auth_code());
    }

    EventCapture capture;
    std::unique_ptr<OAuthCallbackServer> server;
    // Must be joined before the fixture is destroyed: the destructor of a joinable std::thread
    // terminates the process, and the thread's lambda uses `server` through `this`.
    std::thread thread;
};

TEST_F(CallbackServerTest, RedirectWithCodeAndStateGetsSuccessPageAndStopsListener) {
    const std::string answer = http_exchange(kPort, get(std::string("/callback?state=") + kState + "&code=4%2F0AbC-d_e&scope=openid"));
    EXPECT_EQ(status_line_of(answer), "HTTP/1.0 200 OK");
    EXPECT_NE(answer.find("\r\nContent-type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(body_of(answer), google::success_page("https://cdn.example/fa.js"));
    EXPECT_EQ(taken_code(), "4/0AbC-d_e");
    // Read once, without waiting, so the flag must be up by the time the code can be seen.
    EXPECT_TRUE(server->should_shutdown());
    // The listener closes its socket by itself: a later request (the browser
    // asking for an icon) finds nobody.
    EXPECT_TRUE(wait_until_refused(kPort));
    // Returns without the test having set the stop flag, which shows that taking the code ends the
    // serving loop. After the join the thread can add no more events, so the check below sees the
    // final record.
    thread.join();
    EXPECT_FALSE(capture.has("google_oauth_callback_no_code"));
}

TEST_F(CallbackServerTest, RequestsWithoutUsableCodeGetOneLinePageAndListenerGoesOn) {
    const std::string state = kState;
    // Each row breaks one or more of the conditions for taking a code: a non-empty code, and a
    // state equal to the expected one in every character. The suffix row catches a comparison that
    // stops at the expected length.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no query", "/callback"},
        {"code without state", "/callback?code=abc"},
        {"code with another state", "/callback?code=abc&state=other"},
        {"state differing in case", "/callback?code=abc&state=" + std::string("ATTEMPT-STATE-VALUE")},
        {"state with a suffix", "/callback?code=abc&state=" + state + "x"},
        {"empty code", "/callback?code=&state=" + state},
        {"empty state", "/callback?code=abc&state="},
        {"refused consent", "/callback?error=access_denied&state=" + state},
        {"state only", "/callback?state=" + state},
    };
    int plain_pages = 0;
    for (const auto& [name, target] : cases) {
        const std::string answer = http_exchange(kPort, get(target));
        EXPECT_EQ(status_line_of(answer), "HTTP/1.0 200 OK") << name;
        EXPECT_NE(answer.find("\r\nContent-type: text/html\r\n"), std::string::npos) << name;
        EXPECT_EQ(body_of(answer), google::kPlainCallbackPage) << name;
        EXPECT_FALSE(server->auth_code()) << name;
        ++plain_pages;
    }
    // One event for each plain page, nine here. The count is read right after the last answer, so
    // the event has to be recorded by the time that answer is complete.
    EXPECT_EQ(capture.named("google_oauth_callback_no_code").size(), static_cast<size_t>(plain_pages));
    // Still waiting: the right redirect is taken afterwards.
    EXPECT_EQ(body_of(http_exchange(kPort, get("/callback?code=good&state=" + state))),
              google::success_page("https://cdn.example/fa.js"));
    EXPECT_EQ(taken_code(), "good");
}

TEST_F(CallbackServerTest, AnyPathAndFirstOfSeveralCodesIsTaken) {
    const std::string state = kState;
    // The empty code is passed over, "first" is taken and "second" ignored, though the state
    // stands between them. The path plays no part in the decision.
    http_exchange(kPort, get("/favicon.ico?code=&code=first&state=" + state + "&code=second"));
    EXPECT_EQ(taken_code(), "first");
}

TEST_F(CallbackServerTest, AbsoluteFormTargetIsAnsweredLikeThePath) {
    http_exchange(kPort, get(std::string("http://localhost:9089/callback?code=abs&state=") + kState));
    EXPECT_EQ(taken_code(), "abs");
}

TEST_F(CallbackServerTest, OtherMethodsGet501AndNoCodeIsTaken) {
    const std::string state = kState;
    // Every request carries a code with the right state, so the method alone keeps it from being
    // taken. "BREW" shows that a method name no standard server knows gets the same 501 as POST,
    // and HEAD is not treated as a GET.
    for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "BREW"}) {
        const std::string answer =
            http_exchange(kPort, std::string(method) + " /callback?code=x&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(status_line_of(answer), "HTTP/1.0 501 Not Implemented") << method;
    }
    expect_still_serving();
}

TEST_F(CallbackServerTest, MalformedAndOversizedRequestsAreRefusedAndListenerGoesOn) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* status_line;
    };
    // The TLS row needs its length of 13 because of the zero bytes inside; the bare literal would
    // be cut to its first three bytes.
    const std::vector<Case> cases = {
        {"garbage", "hello there\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\n\n", 13), "HTTP/1.0 400 Bad Request"},
        {"header without colon", "GET /callback HTTP/1.1\r\nbroken header\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"huge request line", "GET /callback?code=" + std::string(64 * 1024, 'x') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.0 414 Request-URI Too Long"},
        {"huge headers", "GET /callback HTTP/1.1\r\n" + std::string(1000, 'h').insert(0, "X-A: ") + "\r\n" +
                             [] {
                                 std::string h;
                                 // Forty lines of 1011 or 1012 bytes make 40,470 bytes of headers.
                                 // No single line is extreme and the request line is short, so it
                                 // is the total that brings the 431.
                                 for (int i = 0; i < 40; ++i) h += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
                                 return h;
                             }() + "\r\n",
         "HTTP/1.0 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line_of(http_exchange(kPort, c.bytes)), c.status_line) << c.name;
    expect_still_serving();
}

TEST_F(CallbackServerTest, SilentConnectionIsDroppedAndDoesNotDelayRedirect) {
    RawConnection silent(kPort);
    RawConnection partial(kPort);
    ASSERT_TRUE(silent.connected());
    // Stops in the middle of the query, so the code in it belongs to a head that never completes
    // and must not be taken. The wrong state in the next request matters too: a success would end
    // the listener, and both connections would then close for that reason instead of the time-out.
    partial.send("GET /callback?code=held&sta");
    // The redirect is answered while both are still open.
    EXPECT_EQ(body_of(http_exchange(kPort, get("/callback?code=c&state=wrong"))), google::kPlainCallbackPage);
    // Then both are closed once the read time-out has passed.
    EXPECT_TRUE(silent.closed_by_peer());
    EXPECT_TRUE(partial.closed_by_peer());
    EXPECT_FALSE(server->auth_code());
    expect_still_serving();
}

TEST_F(CallbackServerTest, FloodOfIdleConnectionsDoesNotLockOutRedirect) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    // The vector owns the connections, so all 40 stay open from before the redirect until the test
    // ends.
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(kPort));
    // Looks for the heading only, as the whole page is compared in other tests.
    EXPECT_NE(body_of(http_exchange(kPort, get(std::string("/callback?code=late&state=") + kState))).find("Авторизация успешна!"),
              std::string::npos);
    EXPECT_EQ(taken_code(), "late");
}

TEST_F(CallbackServerTest, StopFlagEndsListenerWithoutAnotherRequestAndFreesPort) {
    server->set_should_shutdown();
    // No connection is made after the flag is set, so the serving loop has to notice it by itself
    // or this join never returns. The server object is still alive afterwards, so the refusal
    // below shows that the port is freed when serving ends, not when the object is destroyed.
    thread.join();
    EXPECT_TRUE(refuses_connections(kPort));
    // The port can be bound again at once, also with the first one's closed
    // connections lingering.
    EXPECT_NO_THROW(platform::LoopbackListener again(kPort));
}

// A plain TEST, because the fixture would already hold the port. `other_program` keeps it until
// the end of the test, so the constructor inside the try block is what meets the conflict.
TEST(CallbackServerPort, TakenPortFailsWithTheSystemsText) {
    platform::LoopbackListener other_program(kPort);
    try {
        OAuthCallbackServer server(OAuthCallbackHandler(kState, ""), {});
        FAIL() << "bound a taken port";
    } catch (const platform::PlatformError& e) {
        // The text is the system's own for EADDRINUSE, so the check expects English messages.
        EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
    }
}

TEST(CallbackServerPort, ListensOnLoopbackOnly) {
    // Never served: constructing it is enough to hold the port.
    OAuthCallbackServer server(OAuthCallbackHandler(kState, ""), {});
    // Bound to 127.0.0.1: the same port on another loopback address is free.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// The texts are looked up byte for byte, so a change of spacing in the page's CSS fails here even
// if it looks the same in a browser. A text that several rules share, such as "text-align:
// center;", is satisfied by one occurrence.
TEST(SuccessPage, CarriesTextsStylesCountdownAndIconScript) {
    // The URL carries '&' and quotes so that escaping shows: left raw, the first quote would end
    // the src attribute early.
    const std::string page = google::success_page("https://cdn.example/fa.js?a=1&b=\"2\"");
    const std::vector<std::string> expected = {
        "<!DOCTYPE html>", "<html lang=\"ru\">", "<meta charset=\"UTF-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
        "<title>KAVRI VPN - Успешная авторизация</title>",
        "<i class=\"fas fa-check-circle\"></i>", "<h1>Авторизация успешна!</h1>",
        "Вы успешно авторизовались через Google.<br>", "Вы можете закрыть это окно.<br>",
        "Возвращайтесь в приложение KAVRI VPN.",
        // every element
        "margin: 0;", "padding: 0;", "box-sizing: border-box;",
        // body
        "font-family: 'Inter', sans-serif;", "color: #d0d0d0;", "linear-gradient(135deg, #080808 0%, #1a1a1a 100%)",
        "background-attachment: fixed;", "min-height: 100vh;", "align-items: center;", "justify-content: center;",
        "line-height: 1.6;", "padding: 20px;",
        // container
        "background: rgba(25, 25, 25, 0.9);", "backdrop-filter: blur(20px);",
        "border: 1px solid rgba(255,255,255,0.15);", "padding: 60px 50px;", "border-radius: 0;",
        "text-align: center;", "width: 100%;", "max-width: 600px;",
        // icon
        "font-size: 80px;", "color: #00ff88;", "margin-bottom: 30px;", "text-shadow: 0 0 20px rgba(0, 255, 136, 0.5);",
        "animation: pulse 2s infinite;", "0% { opacity: 1; }", "50% { opacity: 0.7; }", "100% { opacity: 1; }",
        // heading
        "font-family: 'Manrope', sans-serif;", "font-size: 2.8rem;", "font-weight: 600;",
        "linear-gradient(135deg, #00ff88 0%, #00ccff 100%)", "background-clip: text;", "margin-bottom: 20px;",
        "letter-spacing: -0.5px;",
        // paragraph
        "font-size: 1.2rem;", "color: #e0e0e0;", "line-height: 1.8;",
        // countdown box
        ".countdown {", "font-size: 1.1rem;", "margin-top: 20px;", "padding: 15px;",
        "background: rgba(0, 255, 136, 0.1);", "border: 1px solid rgba(0, 255, 136, 0.3);",
        // narrow screens
        "@media (max-width: 768px)", "padding: 40px 25px;", "font-size: 2.2rem;", "font-size: 60px;",
        // a working countdown in the styled element, then the window closes
        "<div id=\"countdown\" class=\"countdown\">5</div>", "getElementById('countdown')", "setInterval(",
        "window.close()",
        // the icon script, escaped, at the end of the body
        "<script src=\"https://cdn.example/fa.js?a=1&amp;b=&quot;2&quot;\"></script>\n</body>",
    };
    for (const auto& text : expected) EXPECT_NE(page.find(text), std::string::npos) << text;
    // If the script does not directly follow a closing div, the first find gives npos, the largest
    // value, and the comparison fails. That "</body>" exists is already settled by the last entry
    // of the list.
    EXPECT_LT(page.find("</div>\n    <script src="), page.find("</body>"));
}

}  // namespace
}  // namespace kavri::testing
