// The account controller on its own, without a window: a real session, a
// real API client talking to the stand-in service, and the controller's
// signals recorded in the order they come, against the events and lines
// around them.

#include "account_window.h"

#include "kavrivpn/account/account_controller.h"
#include "account/account_session.h"
#include "kavrivpn/api/api_manager.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

using kavri::Json;
using kavri::account::AccountController;
using kavri::account::AccountSession;
using namespace kavri::testing;

namespace {

// Runs the controller with a session and an API client of its own against the base fixture's
// service. Tests mostly call its reply handlers directly, then compare the signals in `seen` with
// the events in `capture`; the number after "@" ties the two orders together.
class AccountControllerPart : public AccountWindowTest {
protected:
    void SetUp() override {
        // First, because the client below needs the address of a service that is already running.
        AccountWindowTest::SetUp();
        api = std::make_unique<APIManager>(QString::fromStdString(service.base_url()));
        // The session hands its token to the client through this callback. It uses `api` when
        // called, so the client must exist before the session changes a token and must outlive it.
        session = std::make_unique<AccountSession>(
            [this](const std::string& token) { api->set_token(QString::fromStdString(token)); });
        // The connection state is asked for through a lambda, so a test can change `connected`
        // after the controller is built.
        controller = std::make_unique<AccountController>(*session, *api, collab.urls, [this] { return connected; });
        // Each signal as "<name>" plus how many events were recorded before it.
        auto note = [this](const std::string& what) {
            // With five events already recorded, "signed_out" becomes "signed_out@5"; a signal
            // raised before any event ends in "@0".
            seen.push_back(what + "@" + std::to_string(capture.names().size()));
        };
        // The handlers copy `note`, as they outlive this function and a reference to the local
        // would dangle.
        QObject::connect(controller.get(), &AccountController::signed_in, [=] { note("signed_in"); });
        QObject::connect(controller.get(), &AccountController::signed_out, [=] { note("signed_out"); });
        QObject::connect(controller.get(), &AccountController::sign_in_failed,
                         [=](const QString& e) { note("sign_in_failed:" + e.toStdString()); });
        QObject::connect(controller.get(), &AccountController::welcome_text_changed,
                         [=](const QString& t) { note("welcome:" + t.toStdString()); });
        QObject::connect(controller.get(), &AccountController::user_data_changed, [=] { note("user_data_changed"); });
        QObject::connect(controller.get(), &AccountController::login_page_requested,
                         [=] { note("login_page_requested"); });
        // Events recorded during the setup would shift the numbers in every test.
        capture.clear();
    }
    // Users go before what they use: the controller, then the session, then the client the
    // session's callback points to. The base comes last, since it stops the service and checks the
    // lines.
    void TearDown() override {
        controller.reset();
        session.reset();
        api.reset();
        AccountWindowTest::TearDown();
    }
    // Signs in without a form or a login request. Both records are emptied afterwards, so a test
    // that starts here counts from "@0".
    void sign_in_by_reply() {
        controller->handle_login_response(Json{{"token", "tok-1"}, {"user", {{"email", "abc@kavrivpn.local"}}}});
        seen.clear();
        capture.clear();
    }

    std::unique_ptr<APIManager> api;
    std::unique_ptr<AccountSession> session;
    std::unique_ptr<AccountController> controller;
    bool connected = false;
    std::vector<std::string> seen;
};

TEST_F(AccountControllerPart, ASignInReplyShowsTheLayoutGreetsLoadsAndSavesBeforeItsEvent) {
    // Makes the base TearDown fail the test if this token shows up in a diagnostic line.
    add_secret("tok-1");
    controller->handle_login_response(
        Json{{"token", "tok-1"}, {"user", {{"email", "abc@kavrivpn.local"}, {"unique_id", "u7"}}}});

    // Both signals come before any event of the reply's own.
    EXPECT_EQ(seen, (std::vector<std::string>{"signed_in@1", "welcome:Добро пожаловать, abc@1"}));
    // "@1" above means only api_token_set had been recorded when the signals came, so the save and
    // login_success followed them. The greeting's "abc" is the part of the address before its "@".
    EXPECT_EQ(capture.names(),
              (std::vector<std::string>{"api_token_set", "session_saved", "login_success"}));
    const Json props = capture.named("login_success")[0]["properties"];
    EXPECT_EQ(props["email"], "abc@kavrivpn.local");
    // The event's user_id is the reply's unique_id.
    EXPECT_EQ(props["user_id"], "u7");
    EXPECT_TRUE(session->is_logged_in());
    EXPECT_EQ(api->token, "tok-1");
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    // The three loading requests reach the service with the new token.
    ASSERT_TRUE(wait_for([&] {
        // The requests are sent in the background, so their counts are polled.
        return service.count("GET", "/api/user-info/") == 1 && service.count("GET", "/api/app/subscription-link/") == 1 &&
               service.count("GET", "/api/vpn-servers/") == 1;
    }));
}

TEST_F(AccountControllerPart, ARefusedReplyRaisesItsTextBetweenTheLineAndTheEvent) {
    struct Case {
        const char* name;
        bool sign_up;
        Json reply;
        std::string text;
        const char* event;
        bool line;  // only a refused sign-in writes "Login failed: "
    };
    // A reply with no error text gets a default that depends on the form: an empty object gives
    // "Ошибка входа" for a sign-in and "Ошибка регистрации" for a sign-up.
    const Case cases[] = {
        {"sign-in with an error", false, Json{{"error", "Неверный пароль"}}, "Неверный пароль", "login_failed", true},
        {"sign-in without one", false, Json::object(), "Ошибка входа", "login_failed", true},
        {"sign-up with an error", true, Json{{"error", "занято"}}, "занято", "signup_failed", false},
        {"sign-up without one", true, Json::object(), "Ошибка регистрации", "signup_failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        capture.clear();
        // The captured lines are not cleared between cases, so only the difference counts: the
        // second sign-in case goes from 1 line to 2.
        const size_t lines_before = lines.starting_with("Login failed: ").size();
        if (c.sign_up) {
            controller->handle_signup_response(c.reply);
        } else {
            controller->handle_login_response(c.reply);
        }
        // "@0" shows that the signal is raised before the failure event is recorded.
        EXPECT_EQ(seen, (std::vector<std::string>{"sign_in_failed:" + c.text + "@0"}));
        EXPECT_EQ(capture.names(), (std::vector<std::string>{c.event}));
        EXPECT_EQ(capture.named(c.event)[0]["properties"]["error"], c.text);
        EXPECT_EQ(lines.starting_with("Login failed: ").size() - lines_before, c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(lines.starting_with("Login failed: ").back(), "Login failed: " + c.text);
        }
        EXPECT_FALSE(session->is_logged_in());
    }
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(AccountControllerPart, AReplyOfTheWrongShapeChangesNothingAndSignalsNothing) {
    // Each reply is wrong in another place: the whole reply, the token, the user, the error. The
    // third has a usable token, so the empty token checked at the end shows that nothing is stored
    // before the user part is found to be wrong.
    const Json replies[] = {Json::array(), Json{{"token", 5}}, Json{{"token", "t"}, {"user", "x"}}, Json{{"error", 1}}};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.dump());
        EXPECT_ANY_THROW(controller->handle_login_response(reply));
        // These two replies are the same in each round; they check that the other handlers refuse
        // a wrong shape too.
        EXPECT_ANY_THROW(controller->handle_user_info_response(Json::array()));
        EXPECT_ANY_THROW(controller->handle_subscription_response(Json{{"subscription_link", 3}}));
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(capture.names().empty());
    EXPECT_FALSE(session->is_logged_in());
    EXPECT_TRUE(session->token().empty());
}

TEST_F(AccountControllerPart, InformationRepliesChangeTheRecordAndAnnounceIt) {
    sign_in_by_reply();
    controller->handle_user_info_response(Json{{"unique_id", "u9"}, {"email", "zed@kavrivpn.local"}});
    // Only this signal is raised: a new address does not bring a new greeting by itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"user_data_changed@0"}));
    EXPECT_EQ(session->user_data()["unique_id"], "u9");

    // A reply without a link still refreshes the cards; one with a link stores it.
    controller->handle_subscription_response(Json::object());
    EXPECT_FALSE(session->user_data().contains("subscription_link"));
    // The user id inside the link is a secret as well, so it must be registered before the link is
    // handled.
    add_secret("00000000-aaaa-bbbb-cccc-000000000001");
    controller->handle_subscription_response(
        Json{{"subscription_link", "vless://00000000-aaaa-bbbb-cccc-000000000001@127.0.0.1:443?type=tcp"}});
    // One signal from the user information and one from each of the two subscription replies.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(lines.has("Subscription link saved safely"));
    EXPECT_EQ(session->user_data()["subscription_link"],
              "vless://00000000-aaaa-bbbb-cccc-000000000001@127.0.0.1:443?type=tcp");

    // The welcome text follows the record when asked.
    seen.clear();
    controller->update_login_headers();
    // "zed" comes from the information reply; the sign-in had stored "abc".
    EXPECT_EQ(seen, (std::vector<std::string>{"welcome:Добро пожаловать, zed@0"}));
}

TEST_F(AccountControllerPart, SignOutEndsTheSessionThenAnnouncesItAndLeavesAConnectionUp) {
    sign_in_by_reply();
    // Checked first, or the file's absence after the sign-out would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    connected = true;

    controller->toggle_login_status();

    // The order matters: the logout request is recorded before the token is cleared, and
    // session_cleared comes last.
    EXPECT_EQ(capture.names(), (std::vector<std::string>{"logout_button_clicked", "api_logout_request",
                                                         "logout_completed", "api_token_set", "session_cleared"}));
    // Taken from `connected`, set above, through the lambda given to the controller.
    EXPECT_EQ(capture.named("logout_completed")[0]["properties"]["was_connected"], true);
    // Announced last: the layout changes after the session is gone.
    EXPECT_EQ(seen, (std::vector<std::string>{"signed_out@5"}));
    EXPECT_FALSE(session->is_logged_in());
    EXPECT_TRUE(api->token.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    ASSERT_TRUE(wait_for([&] { return service.count("POST", "/api/app/logout/") == 1; }));

    // Signed out, the same button asks for the sign-in page and sends nothing.
    seen.clear();
    capture.clear();
    controller->toggle_tariffs_login_status();
    EXPECT_EQ(capture.names(),
              (std::vector<std::string>{"tariffs_logout_clicked", "login_button_clicked_from_dashboard"}));
    // Both button events are recorded before the page is asked for, hence "@2".
    EXPECT_EQ(seen, (std::vector<std::string>{"login_page_requested@2"}));
    // Called directly while signed out, the request is skipped too, without even its event.
    controller->api_logout();
    EXPECT_TRUE(capture.named("api_logout_request").empty());
    // Gives a wrongly sent request time to arrive; without the wait the count could still read 1.
    settle();
    EXPECT_EQ(service.count("POST", "/api/app/logout/"), 1u);
}

TEST_F(AccountControllerPart, FormRequestsGoToTheServiceAndTheResetPageToTheBrowser) {
    add_secret("pw-1");
    controller->api_login("abc@kavrivpn.local", "pw-1");
    controller->api_signup("new@kavrivpn.local", "pw-1");
    controller->handle_forgot_password();

    EXPECT_EQ(capture.names(), (std::vector<std::string>{"api_login_request", "api_signup_request"}));
    EXPECT_TRUE(lines.has("Attempting login for: abc@kavrivpn.local"));
    ASSERT_TRUE(wait_for([&] {
        return service.count("POST", "/api/app/login/") == 1 && service.count("POST", "/api/app/signup/") == 1;
    }));
    // The body is compared as text, so the key order and the spaces after colons and commas count
    // as well.
    EXPECT_EQ(service.requests_to("/api/app/login/")[0].body,
              R"({"email": "abc@kavrivpn.local", "password": "pw-1"})");
    ASSERT_EQ(collab.urls->opened.size(), 1u);
    // The reset page is built on the client's own base address, so it follows the test's service.
    EXPECT_EQ(collab.urls->opened[0].toString().toStdString(), service.base_url() + "/password-reset/");
    // Nothing of a request is announced: the replies do that.
    EXPECT_TRUE(seen.empty());
}

}  // namespace
