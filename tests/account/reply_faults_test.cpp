// Replies the window can't use: each is reported, none crashes, and every
// routed reply is released; the payment reply is left to its own handler.

#include "account_window.h"

#include "kavrivpn/api/api_manager.h"

#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QTabWidget>

using namespace kavri;
using namespace kavri::testing;

namespace {

using ReplyFaults = AccountWindowTest;

// Queues one body per row, each with status 200, so the trouble lies in the body and not in the
// request. Release is seen through a QPointer, which turns null once the reply object is deleted.
// One window serves the whole table, so a row must leave it able to take the next reply.
TEST_F(ReplyFaults, BadBodiesAreReportedAndReleased) {
    const struct {
        const char* name;
        const char* endpoint;
        std::string body;
        const char* line_prefix;  // nullptr: handled normally
    } cases[] = {
        {"not json", "user-info/", "<html>502 Bad Gateway</html>", "JSON decode error: "},
        {"not utf-8", "user-info/", "{\"email\": \"\xff\xfe\"}", "Unexpected error in API response: 'utf-8'"},
        {"array for object", "app/login/", "[1, 2, 3]", "Unexpected error in API response: reply must be a JSON object"},
        {"number for text", "app/login/", R"({"token": 42, "user": {}})", "Unexpected error in API response: \"token\" must be text"},
        {"object for text", "app/subscription-link/", R"({"subscription_link": {"a": 1}})",
         "Unexpected error in API response: \"subscription_link\" must be text"},
        {"array for user info", "user-info/", "[]", "Unexpected error in API response: user information must be"},
        {"too deep", "user-info/", std::string(200000, '['), "Unexpected error in API response: maximum nesting depth"},
        {"empty", "user-info/", "", nullptr},
        {"large, within the bound", "user-info/", "{\"pad\": \"" + std::string(3 * 1024 * 1024, 'x') + "\"}", nullptr},
    };
    auto w = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below want exactly one $exception and search for a line by its prefix, so
        // whatever the previous row left must go first.
        capture.clear();
        lines.clear();
        const std::string path = std::string("/api/") + c.endpoint;
        service.respond_next(path, 200, c.body);
        // The fifth character of the endpoint picks the method: app/login/ has 'l' there and is
        // posted, while app/subscription-link/ has 's' and user-info/ has '-', so both use GET. A
        // row for another endpoint has to fit this rule.
        QPointer<QNetworkReply> reply = api_client(*w)->make_request(c.endpoint, c.endpoint[4] == 'l' ? "POST" : "GET");
        // A null pointer here would make the wait below succeed at once and pass for a released
        // reply.
        ASSERT_TRUE(reply);
        ASSERT_TRUE(wait_for([&] { return reply.isNull(); })) << "reply not released";
        if (c.line_prefix) {
            EXPECT_TRUE(lines.any_starts_with(c.line_prefix)) << (lines.all().empty() ? "" : lines.all().back().substr(0, 200));
            EXPECT_EQ(capture.named("$exception").size(), 1u);
        } else {
            EXPECT_FALSE(capture.has("$exception"));
            EXPECT_TRUE(lines.any_starts_with("API Response from "));
        }
        // This holds for the login rows too: a token of the wrong type must not leave the window
        // half signed in.
        EXPECT_FALSE(w->session().is_logged_in());
        EXPECT_TRUE(w->session().token().empty());
        EXPECT_TRUE(collab.dialogs->shown.empty());
    }
    // Only the last row carries a pad, and its 3,145,728 characters must have reached the session
    // whole, with no sign-in before it.
    EXPECT_EQ(w->session().user_data().at("pad").get<std::string>().size(), 3u * 1024 * 1024);
}

// Past the bound a reply is aborted: the request-failure path, no handler,
// the reply still released.
TEST_F(ReplyFaults, AReplyOverTheSizeBoundTakesTheRequestFailurePath) {
    auto w = make_window();
    // The text and the 11 bytes of JSON around it make 8,388,619 bytes. With the 3 MiB row above,
    // which must pass, this brackets the bound without naming it.
    service.respond_next("/api/user-info/", 200, "{\"pad\": \"" + std::string(8 * 1024 * 1024, 'x') + "\"}");
    QPointer<QNetworkReply> reply = api_client(*w)->make_request("user-info/");
    ASSERT_TRUE(reply);
    ASSERT_TRUE(wait_for([&] { return reply.isNull(); })) << "reply not released";
    EXPECT_TRUE(lines.any_starts_with("API Error: "));
    EXPECT_FALSE(lines.any_starts_with("API Response from "));
    EXPECT_EQ(capture.named("api_response_error").size(), 1u);
    EXPECT_EQ(w->session().user_data().count("pad"), 0u);
}

TEST_F(ReplyFaults, ErrorAndUnmatchedRepliesAreReleasedToo) {
    auto w = make_window();
    // Both requests are in flight together. The unmatched one succeeds and is printed though no
    // handler takes it; the refused one alone accounts for the single api_response_error.
    service.respond_next("/api/unknown/", 200, R"({"ok": true})");
    QPointer<QNetworkReply> unmatched = api_client(*w)->make_request("unknown/");
    QPointer<QNetworkReply> refused = api_client(*w)->make_request("user-info/");  // 401 without a token
    ASSERT_TRUE(wait_for([&] { return unmatched.isNull() && refused.isNull(); }));
    EXPECT_TRUE(lines.any_starts_with("API Response from " + service.base_url() + "/api/unknown/: {\"ok\": true}"));
    EXPECT_EQ(capture.named("api_response_error").size(), 1u);
}

TEST_F(ReplyFaults, PaymentReplyIsPassedOverUnread) {
    auto w = make_window();
    sign_in(*w);
    lines.clear();
    // The payment request names the user by this id, which is in the session only after the
    // sign-in above.
    const std::string uid = w->session().user_data().at("unique_id");
    QPointer<QNetworkReply> reply =
        api_client(*w)->make_request(QString::fromStdString("platega/create-payment/?userid=" + uid + "&amount=750&method=2"));
    ASSERT_TRUE(reply);
    // The null check comes first because a reply released too early would otherwise be
    // dereferenced; here the wait just fails.
    ASSERT_TRUE(wait_for([&] { return reply && reply->isFinished(); }));
    // A release may come through the event loop after the reply finishes, so checking at once
    // could pass before it happened.
    settle(300);
    ASSERT_FALSE(reply.isNull()) << "the router released the payment reply";
    EXPECT_GT(reply->bytesAvailable(), 0);
    const Json body = Json::parse(reply->readAll().toStdString());
    EXPECT_EQ(body["success"], true);
    EXPECT_TRUE(lines.containing("create-payment").empty());
    // The router passed this reply over, so the test has to delete it.
    delete reply.data();

    // Other replies are still routed meanwhile.
    w->account().load_user_info();
    // The sign-in made the first of the two requests and load_user_info the second.
    ASSERT_TRUE(wait_for([&] { return service.count("GET", "/api/user-info/") == 2; }));
    ASSERT_TRUE(wait_for([&] { return !lines.containing("User info received: ").empty(); }));
}

TEST_F(ReplyFaults, AHungReplyHoldsUpNothingElse) {
    auto w = make_window();
    // Must be set before sign_in, which asks for the server list; the count below confirms that
    // the request really went out.
    service.hang_next("/api/vpn-servers/");
    sign_in(*w);  // the user information and link still arrive
    EXPECT_EQ(service.count("GET", "/api/vpn-servers/"), 1u);
    EXPECT_TRUE(w->session().is_logged_in());
    service.release_hung();
}

}  // namespace
