/*
 * Checks the path of a reply from its address and bytes to a handler: the address picks a route,
 * the bytes are decoded to JSON, a masked line is printed and the route's handler runs. The first
 * tests call the routing and decoding functions on their own. The Dispatch tests run the whole
 * path through dispatch_reply, with handlers that note their calls and with captures of the
 * printed lines and recorded events. The last ones cover the functions that read sign-in replies,
 * user records and links. Addresses are plain strings, so no window or server is needed.
 */
#include "account/account_replies.h"
#include "common/vless_link.h"
#include "account/reply_router.h"
#include "support/event_capture.h"
#include "support/line_capture.h"

#include <gtest/gtest.h>

using namespace kavri;
using namespace kavri::account;

namespace {

// The query counts as part of the searched text, and the order of the routes settles ties. For
// example, vpn-servers/?next=app/login holds the texts of two routes and goes to Login, so
// reordering the routes changes where such a reply ends up.
TEST(ReplyRoutes, FirstMatchingTextAnywhereInTheUrlWins) {
    const struct {
        const char* url;
        std::optional<ReplyRoute> route;
    } cases[] = {
        {"http://h/api/app/login/", ReplyRoute::Login},
        {"http://h/api/app/signup/", ReplyRoute::Signup},
        {"http://h/api/user-info/", ReplyRoute::UserInfo},
        {"http://h/api/app/subscription-link/", ReplyRoute::SubscriptionLink},
        {"http://h/api/vpn-servers/", ReplyRoute::Servers},
        {"http://h/api/app/logout/", ReplyRoute::Logout},
        {"http://h/api/google-signin/", ReplyRoute::GoogleSignin},
        // Earlier rows win when several texts occur.
        {"http://h/api/vpn-servers/?next=app/login", ReplyRoute::Login},
        {"http://h/api/app/logout/?from=user-info", ReplyRoute::UserInfo},
        {"http://h/api/version/win", std::nullopt},
        {"http://h/api/app/log-in/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(route_for_url(c.url), c.route) << c.url;
    EXPECT_TRUE(is_payment_url("http://h/api/platega/create-payment/?userid=1&amount=300&method=2"));
    EXPECT_FALSE(is_payment_url("http://h/api/user-info/"));
}

// A body of nothing but whitespace counts as an empty object, not as an error. Encoding, nesting
// depth and syntax faults each have their own status, and a row that is Ok with a null value
// checks the status alone.
TEST(ReplyBodies, DecodeByContent) {
    using S = DecodedBody::Status;
    const struct {
        std::string bytes;
        S status;
        const char* value;  // expected JSON text when Ok
    } cases[] = {
        {"", S::Ok, "{}"},
        {" \r\n\t ", S::Ok, "{}"},
        {R"({"a": "ж"})", S::Ok, R"({"a": "ж"})"},
        {"[1, 2]", S::Ok, "[1, 2]"},
        {"not json", S::NotJson, nullptr},
        {"{\"a\": 1", S::NotJson, nullptr},
        {"\xff\xfe{}", S::NotUtf8, nullptr},
        {"{\"a\": \"\xc0\xaf\"}", S::NotUtf8, nullptr},          // overlong "/"
        {"{\"a\": \"\xed\xa0\x80\"}", S::NotUtf8, nullptr},      // encoded surrogate
        {"{\"a\": \"\xf4\x90\x80\x80\"}", S::NotUtf8, nullptr},  // above U+10FFFF
        {"{\"a\": \"\xe2\x82\"}", S::NotUtf8, nullptr},          // truncated sequence
        {std::string(100000, '[') + std::string(100000, ']'), S::TooDeep, nullptr},
        {"[\"" + std::string(100000, '[') + "\"]", S::Ok, nullptr},  // brackets inside text don't count
    };
    for (const auto& c : cases) {
        const DecodedBody d = decode_reply_body(c.bytes);
        EXPECT_EQ(d.status, c.status) << c.bytes.substr(0, 40);
        if (c.status != S::Ok) {
            EXPECT_FALSE(d.error.empty());
        }
        if (c.value) {
            // to_text puts a space after each comma and colon and, with Raw, leaves "ж" unescaped,
            // so the expected texts are written that way.
            EXPECT_EQ(to_text(d.value, NonAscii::Raw), c.value);
        }
    }
    // 0x80 can only continue a UTF-8 sequence, so it already fails as the first byte, at position
    // 0.
    EXPECT_EQ(decode_reply_body("\x80").error, "'utf-8' codec can't decode byte 0x80 in position 0");
    // Parse errors name the place, never the input.
    const std::string failure = decode_reply_body("жжж").error;
    EXPECT_EQ(failure.find("жжж"), std::string::npos) << failure;
    // valid_utf8 returns well-formed text unchanged, so equality shows that the message holds no
    // split character.
    EXPECT_EQ(valid_utf8(failure), failure);
    // 0xff can't occur in UTF-8 and 0xd0 lacks its second byte, so each becomes U+FFFD (ef bf bd).
    // The literal is split after \xff because the hex escape would otherwise take in the "b".
    EXPECT_EQ(valid_utf8("a\xff" "b\xd0"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// GoogleTest builds a new fixture for each test, but the rows of a loop share one, so loops clear
// the captures themselves.
class Dispatch : public ::testing::Test {
protected:
    // Sets only the handlers these tests route to. The lambdas hold this, so the result must not
    // outlive the fixture.
    ReplyHandlers recording() {
        ReplyHandlers h;
        h.login = [this](const Json& r) { calls.push_back("login " + r.dump()); };
        h.user_info = [this](const Json& r) { calls.push_back("user_info " + r.dump()); };
        h.servers = [this](const Json& r) { calls.push_back("servers " + r.dump()); };
        h.logout = [this] { calls.push_back("logout"); };
        return h;
    }
    std::vector<std::string> calls;
    kavri::testing::EventCapture events;
    kavri::testing::LineCapture lines;
};

TEST_F(Dispatch, PrintsMaskedReplyThenCallsTheRoute) {
    dispatch_reply("http://h/api/app/login/",
                   R"({"token": "tok-secret-1", "user": {"email": "a@b", "subscription_link": "vless://uid-77@h:1?x=y"}})",
                   recording());
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 looks at the start only, so 0 means "begins with".
    EXPECT_EQ(calls[0].rfind("login ", 0), 0u);
    ASSERT_EQ(lines.all().size(), 1u);
    EXPECT_EQ(lines.all()[0],
              R"(API Response from http://h/api/app/login/: {"token": "***", "user": {"email": "a@b", )"
              R"("subscription_link": "vless://***@h:1?x=y"}})");
}

TEST_F(Dispatch, LogoutGetsNothingAndUnmatchedRepliesOnlyPrint) {
    dispatch_reply("http://h/api/app/logout/", R"({"detail": "bye"})", recording());
    dispatch_reply("http://h/api/other/", "{}", recording());
    // Comparing the whole list also proves that the second reply ran no handler, though both were
    // printed.
    EXPECT_EQ(calls, std::vector<std::string>{"logout"});
    EXPECT_EQ(lines.all().size(), 2u);
}

TEST_F(Dispatch, BadBodiesRunNoHandlerAndRecordTheFailure) {
    const struct {
        std::string body;
        const char* line_prefix;
    } cases[] = {
        {"<html>oops</html>", "JSON decode error: "},
        {"\xff", "Unexpected error in API response: 'utf-8' codec"},
        {std::string(5000, '{'), "Unexpected error in API response: maximum nesting depth"},
    };
    // The 5000 braces are not valid JSON either, yet the depth message is expected: depth is
    // judged ahead of syntax. calls is not cleared, since it must stay empty through every row.
    for (const auto& c : cases) {
        lines.clear();
        events.clear();
        dispatch_reply("http://h/api/user-info/", c.body, recording());
        EXPECT_TRUE(calls.empty());
        ASSERT_EQ(lines.all().size(), 1u) << c.line_prefix;
        EXPECT_EQ(lines.all()[0].rfind(c.line_prefix, 0), 0u) << lines.all()[0];
        EXPECT_EQ(events.named("$exception").size(), 1u) << c.line_prefix;
    }
}

// A reply cut off inside the token or the link: neither the line nor the
// recorded failure carries any of it.
TEST_F(Dispatch, TruncatedRepliesLeakNoSecretIntoLinesOrEvents) {
    const std::string token = "a3f9c27e41d84b6f90e1";
    const std::string user_id = "0c0ffee0-1234-4abc-8def-feedbeefcafe";
    // The first body ends 14 characters into the token, the second 20 characters into the user id.
    // The third holds the whole id and breaks at \q, which is no JSON escape.
    const std::string bodies[] = {
        R"({"token": ")" + token.substr(0, 14),
        R"({"token": ")" + token + R"(", "user": {"subscription_link": "vless://)" + user_id.substr(0, 20),
        R"({"subscription_link": "vless://)" + user_id + R"(@h:443?pbk=K\q)",
    };
    for (const auto& body : bodies) {
        lines.clear();
        events.clear();
        dispatch_reply("http://h/api/app/login/", body, recording());
        EXPECT_TRUE(calls.empty());
        std::string seen;
        for (const auto& l : lines.all()) seen += l + "\n";
        for (const auto& e : events.events()) seen += e.dump() + "\n";
        // Without this, the searches below would also pass if nothing had been reported at all.
        ASSERT_NE(seen.find("JSON decode error: "), std::string::npos) << seen;
        EXPECT_EQ(events.named("$exception").size(), 1u);
        // Eight characters are enough to catch a partial leak, and each body holds more than that
        // of what it carries.
        EXPECT_EQ(seen.find(token.substr(0, 8)), std::string::npos) << seen;
        EXPECT_EQ(seen.find(user_id.substr(0, 8)), std::string::npos) << seen;
    }
}

TEST_F(Dispatch, ALargeReplyIsPrintedCutWithItsWholeLength) {
    Json servers = Json::array();
    for (int i = 0; i < 2000; ++i)
        servers.push_back(Json{{"name", "Сервер " + std::to_string(i)}, {"country", "DE"}, {"ip_address", "127.0.0.2"}});
    // The printed note must give this size in bytes, not characters; the Cyrillic names make the
    // two differ.
    const std::string whole = to_text(servers, NonAscii::Raw);
    dispatch_reply("http://h/api/vpn-servers/", whole, recording());
    ASSERT_EQ(calls.size(), 1u) << "the handler still gets the whole list";
    ASSERT_EQ(lines.all().size(), 1u);
    const std::string line = lines.all()[0];
    // The 200 bytes leave room for the address in front and the note on the length.
    EXPECT_LT(line.size(), kMaxPrintedReply + 200);
    EXPECT_NE(line.find("(" + std::to_string(whole.size()) + " bytes in all)"), std::string::npos) << line.substr(line.size() - 60);
    EXPECT_EQ(valid_utf8(line), line) << "cut on a character boundary";
}

TEST_F(Dispatch, HandlerFailuresAreCaughtAndRecorded) {
    ReplyHandlers h;
    // The body itself decodes well; the array passed as the update is what makes merge_user_info
    // throw inside the handler.
    h.user_info = [](const Json& r) { merge_user_info(const_cast<Json&>(r), Json::array()); };
    dispatch_reply("http://h/api/user-info/", "{}", h);
    // The first line is the reply, printed before the handler ran, and the second is the failure.
    ASSERT_EQ(lines.all().size(), 2u);
    EXPECT_EQ(lines.all()[1], "Unexpected error in API response: user information must be a JSON object, not array");
    EXPECT_EQ(events.named("$exception").size(), 1u);
}

TEST(SignInReplies, ShapesThatSignInFailOrAreRefused) {
    // The second argument is the error text to fall back on when a reply has neither a token nor
    // an error of its own.
    const auto ok = read_sign_in_reply(Json::parse(R"({"token": "t", "user": {"email": "a@b"}})"), "Ошибка входа");
    EXPECT_EQ(ok.token, "t");
    EXPECT_EQ(ok.user["email"], "a@b");

    // A missing user is accepted as an empty object, while a user of the wrong type throws, as the
    // loop below shows.
    const auto no_user = read_sign_in_reply(Json::parse(R"({"token": "t"})"), "Ошибка входа");
    EXPECT_EQ(no_user.user, Json::object());

    EXPECT_EQ(read_sign_in_reply(Json::object(), "Ошибка входа").error, "Ошибка входа");
    EXPECT_FALSE(read_sign_in_reply(Json::object(), "Ошибка входа").token);
    EXPECT_EQ(read_sign_in_reply(Json::parse(R"({"error": "Нет"})"), "Ошибка входа").error, "Нет");

    for (const char* bad : {R"([])", R"("text")", R"({"token": 42})", R"({"token": "t", "user": []})",
                            R"({"error": {"a": 1}})"}) {
        EXPECT_THROW(read_sign_in_reply(Json::parse(bad), "x"), std::runtime_error) << bad;
    }
}

TEST(SignInReplies, WelcomeTextTakesTheNameBeforeTheFirstAt) {
    const struct {
        const char* record;
        const char* text;
    } cases[] = {
        {R"({"email": "abc@example.com"})", "Добро пожаловать, abc"},
        {R"({"email": "a@b@c"})", "Добро пожаловать, a"},
        {R"({"email": "noatsign"})", "Добро пожаловать, noatsign"},
        {R"({})", "Добро пожаловать, Пользователь"},
        {R"({"email": ""})", "Добро пожаловать, "},
        {R"({"email": "\u202egnp.exe@x"})", "Добро пожаловать, gnp.exe"},
        {R"({"email": "a\u001b]0;t\u0007b@x"})", "Добро пожаловать, a]0;tb"},
    };
    // No email gives the general word, but an empty one stays empty. Control and
    // direction-changing characters are dropped and the visible ones kept: ESC and BEL vanish from
    // the last row and leave "a]0;tb".
    for (const auto& c : cases) EXPECT_EQ(welcome_text(Json::parse(c.record)), c.text) << c.record;
}

TEST(SignInReplies, LinkUserIdAndMerging) {
    EXPECT_EQ(VlessLink::user_id_of("vless://uid-1@127.0.0.1:443?x"), "uid-1");
    EXPECT_EQ(VlessLink::user_id_of("no-at"), "");
    Json record = Json::parse(R"({"email": "a@b", "subscription_link": "old"})");
    // Keys in the update replace or extend the record and the rest stay: the link changes from
    // "old" to "new", unique_id is added as a number, and email is untouched.
    merge_user_info(record, Json::parse(R"({"subscription_link": "new", "unique_id": 5})"));
    EXPECT_EQ(record, Json::parse(R"({"email": "a@b", "subscription_link": "new", "unique_id": 5})"));
    // A reply without a link is a normal result, unlike a link that isn't text, which throws.
    EXPECT_EQ(read_subscription_link(Json::object()), std::nullopt);
    EXPECT_THROW(read_subscription_link(Json::parse(R"({"subscription_link": 1})")), std::runtime_error);
}

}  // namespace
