// Signing in and up through the forms against the service, and the router's
// refusals.

#include "account_window.h"
#include "support/find_widget.h"

#include "accounts.h"
#include "common/diagnostics.h"
#include "kavrivpn/api/api_manager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace kavri;
using namespace kavri::testing;

namespace {

// Reads the whole file as bytes. A file that can't be opened gives an empty string, in which no
// secret would ever be found, so the caller first asserts that the file exists.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using SignIn = AccountWindowTest;

// Follows one sign-in from the button to the disk: layout, requests sent, session in memory,
// session file, and the order of events.
TEST_F(SignIn, ThroughTheFormShowsTheSignedInLayoutAndSavesTheSession) {
    auto window = make_window();
    sign_in(*window);

    // Being signed in turns the tabs round: the first two disappear and the other four show.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(*window)->isTabVisible(i), i >= 2) << i;
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    for (QLabel* label : {header_welcome(*tab_page(*window, VPNClient::DashboardTab)), header_welcome(*tab_page(*window, VPNClient::ServersTab)), header_welcome(*tab_page(*window, VPNClient::TariffsTab)),
                          header_welcome(*tab_page(*window, VPNClient::ConnectionTab))}) {
        EXPECT_EQ(label->text(), "Добро пожаловать, abc");
    }
    EXPECT_EQ(header_logout_button(*tab_page(*window, VPNClient::DashboardTab))->text(), "Выйти");

    // The request as sent: the form's values, in order, no token yet.
    const auto login = service.requests_to("/api/app/login/");
    ASSERT_EQ(login.size(), 1u);
    // The body is compared as text, so key order and spacing count as well as the values.
    EXPECT_EQ(login[0].body, R"({"email": "abc@kavrivpn.local", "password": "abc-secret-pass"})");
    // The token is a result of this request, so the request itself must go out without the header.
    EXPECT_FALSE(login[0].header("Authorization"));

    // The three loading requests, each once, with the new token.
    const std::string token = *service.last_issued_token();
    EXPECT_EQ(window->session().token(), token);
    for (const char* path : {"/api/user-info/", "/api/app/subscription-link/", "/api/vpn-servers/"}) {
        const auto sent = service.requests_to(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("Authorization"), "Token " + token) << path;
    }
    const auto account = service.accounts().find_by_email(kEmail);
    EXPECT_EQ(window->session().user_data().at("subscription_link"), devservice::AccountStore::subscription_link(*account));
    EXPECT_EQ(window->session().user_data().at("unique_id"), account->unique_id);

    // The session file holds no readable token, and only its owner may read it.
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    const std::string stored = read_file(session_file());
    EXPECT_EQ(stored.find(token), std::string::npos);
    // The password has no place in the session file in any form, while the token is there but
    // protected.
    EXPECT_EQ(stored.find(kPassword), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto success = capture.named("login_success");
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0]["properties"]["email"], kEmail);
    EXPECT_EQ(success[0]["properties"]["user_id"], account->unique_id);
    const auto saved = capture.named("session_saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["properties"]["has_token"], true);
    EXPECT_EQ(saved[0]["properties"]["is_logged_in"], true);
    // The order matters: the token is set after the login request, the session is saved once it
    // has a token, and success is reported only after the save.
    EXPECT_LT(capture.index_of("api_login_request"), capture.index_of("api_token_set"));
    EXPECT_LT(capture.index_of("api_token_set"), capture.index_of("session_saved"));
    EXPECT_LT(capture.index_of("session_saved"), capture.index_of("login_success"));
    EXPECT_FALSE(capture.has("api_response_error"));
    EXPECT_TRUE(lines.any_starts_with("Session saved successfully"));
    EXPECT_TRUE(lines.any_starts_with("Subscription link saved safely"));
}

// A typed password is masked in its field when printed, and never rewrites
// the program's own texts afterwards.
TEST_F(SignIn, AShortPasswordNeverRewritesLaterLines) {
    // The password is chosen to equal a port number. Masking secrets by their value would then
    // also rewrite harmless lines that happen to contain 8080.
    ASSERT_TRUE(service.accounts().create("short@kavrivpn.local", "8080"));
    auto window = make_window();
    named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText("short@kavrivpn.local");
    named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText("8080");
    button(sign_in_page(*window), "login_button")->click();
    ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); }));
    // Written after the sign-in, when the password is already known to the program, and expected
    // to come through unchanged.
    kavri::write_line("HTTP proxy: 127.0.0.1:8080");
    EXPECT_TRUE(lines.has("HTTP proxy: 127.0.0.1:8080"));
    // The other half of the rule: in its own field the password must not appear in print.
    for (const auto& line : lines.all())
        EXPECT_EQ(line.find("\"password\": \"8080\""), std::string::npos) << line;
}

// A 401 on the login URL is the user's mistake, so it is explained in the form. It is recorded
// twice: as a general response error and as a login error.
TEST_F(SignIn, WrongPasswordShowsTheRefusalInTheForm) {
    auto window = make_window();
    named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
    named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText("wrong-password");
    add_secret("wrong-password");
    button(sign_in_page(*window), "login_button")->click();
    ASSERT_TRUE(wait_for([&] { return capture.has("login_api_error"); }));

    EXPECT_FALSE(window->session().is_logged_in());
    // isHidden() reports whether the label itself was hidden. isVisible() would also be false
    // whenever a parent widget, such as a tab page, isn't showing.
    EXPECT_FALSE(named<QLabel>(sign_in_page(*window), "login_error_label")->isHidden());
    EXPECT_EQ(named<QLabel>(sign_in_page(*window), "login_error_label")->text(), "Неверный email или пароль");
    const auto error = capture.named("login_api_error")[0]["properties"];
    EXPECT_EQ(error["status_code"], 401);
    // The event carries a fixed code, while the label above shows the text meant for the user.
    EXPECT_EQ(error["error"], "invalid_credentials");
    const auto response = capture.named("api_response_error");
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(response[0]["properties"]["status_code"], 401);
    EXPECT_EQ(response[0]["properties"]["url"], service.base_url() + "/api/app/login/");
    EXPECT_TRUE(lines.any_starts_with("API Error: "));
    // A refused sign-in must not leave a session for the next start to find.
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

// Statuses such as 403 and 500 don't mean wrong credentials, so the form must not say so. The
// failure is recorded and the user sees neither a label nor a dialog.
TEST_F(SignIn, OtherErrorStatusesOnlyRecordTheResponseError) {
    auto window = make_window();
    for (int status : {403, 500}) {
        // One window serves both rounds, so without clearing, the wait below would be satisfied by
        // the event of the round before.
        capture.clear();
        service.fail_next("/api/app/login/", status);
        named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
        named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText(kPassword);
        button(sign_in_page(*window), "login_button")->click();
        ASSERT_TRUE(wait_for([&] { return capture.has("api_response_error"); })) << status;
        // Gives a label that appears late the chance to do so before it is checked to be hidden.
        settle();
        EXPECT_TRUE(named<QLabel>(sign_in_page(*window), "login_error_label")->isHidden()) << status;
        EXPECT_FALSE(window->session().is_logged_in());
        EXPECT_EQ(capture.named("api_response_error")[0]["properties"]["status_code"], status);
        EXPECT_FALSE(capture.has("login_api_error"));
    }
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

TEST_F(SignIn, NoAnswerAtAllRecordsANullStatus) {
    // Listening without naming a port lets the system pick a free one. Closing the socket again
    // leaves a port where nothing answers, so the connection fails without any HTTP status.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto closed_port = probe.serverPort();
    probe.close();
    auto window = make_window("http://127.0.0.1:" + std::to_string(closed_port));
    named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
    named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText(kPassword);
    button(sign_in_page(*window), "login_button")->click();
    ASSERT_TRUE(wait_for([&] { return capture.has("api_response_error"); }));
    const auto props = capture.named("api_response_error")[0]["properties"];
    // With no HTTP reply there is no number to report: the event holds null and the printed line
    // says None. The error text must still be filled in.
    EXPECT_TRUE(props["status_code"].is_null());
    EXPECT_FALSE(props["error"].get<std::string>().empty());
    EXPECT_FALSE(lines.containing(", Status: None").empty());
    EXPECT_TRUE(named<QLabel>(sign_in_page(*window), "login_error_label")->isHidden());
}

// A reply with status 200 but no token is a failed sign-in too. It arrives as a success, so it
// passes through the reply handlers and ends in a dialog, not in the label used for refusals.
TEST_F(SignIn, SuccessfulReplyWithoutTokenShowsTheErrorDialog) {
    // The first row has a reason from the service, and that text is shown. The other two have none
    // and fall back to a text that differs between login and sign-up. The empty body in the last
    // row counts as an empty object.
    const struct {
        const char* path;
        const char* button;
        const char* body;
        const char* dialog;
        const char* event;
    } cases[] = {
        {"/api/app/login/", "login_button", R"({"error": "Аккаунт заблокирован"})", "Аккаунт заблокирован", "login_failed"},
        {"/api/app/login/", "login_button", "{}", "Ошибка входа", "login_failed"},
        {"/api/app/signup/", "signup_button", "", "Ошибка регистрации", "signup_failed"},
    };
    auto window = make_window();
    for (const auto& c : cases) {
        // Events and dialogs are cleared because the checks below expect exactly one dialog and
        // the first event of this round.
        capture.clear();
        collab.dialogs->shown.clear();
        service.respond_next(c.path, 200, c.body);
        // Both forms are filled in each round, so the button named by the case can be pressed
        // whichever page it is on. The two sign-up passwords are equal.
        named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
        named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText(kPassword);
        named<QLineEdit>(sign_up_page(*window), "signup_email_input")->setText("new@kavrivpn.local");
        named<QLineEdit>(sign_up_page(*window), "signup_password_input")->setText("pw-123456");
        named<QLineEdit>(sign_up_page(*window), "signup_password_repeat_input")->setText("pw-123456");
        button(*window, c.button)->click();
        ASSERT_TRUE(wait_for([&] { return capture.has(c.event); })) << c.body;
        ASSERT_EQ(collab.dialogs->shown.size(), 1u);
        EXPECT_EQ(collab.dialogs->shown[0].text, QString::fromUtf8(c.dialog));
        EXPECT_EQ(collab.dialogs->shown[0].title, "Ошибка");
        // Event and dialog carry the same text, so what the user saw can be found in the record.
        EXPECT_EQ(capture.named(c.event)[0]["properties"]["error"], c.dialog);
        EXPECT_FALSE(window->session().is_logged_in());
        EXPECT_EQ(window_tabs(*window)->isTabVisible(VPNClient::ConnectionTab), false);
    }
    EXPECT_TRUE(lines.any_starts_with("Login failed: Аккаунт заблокирован"));
    // The two failures differ in print: a failed login writes a line, a failed sign-up only shows
    // the dialog and records the event.
    EXPECT_FALSE(lines.any_starts_with("Signup failed"));
}

TEST_F(SignIn, TokenWithoutUserSignsInWithAnEmptyRecord) {
    // The service is told to answer with a token that its accounts never issued, so nothing is
    // awaited here beyond login_success.
    service.respond_next("/api/app/login/", 200, R"({"token": "bare-token-123"})");
    add_secret("bare-token-123");
    auto window = make_window();
    named<QLineEdit>(sign_in_page(*window), "login_email_input")->setText(kEmail);
    named<QLineEdit>(sign_in_page(*window), "login_password_input")->setText(kPassword);
    button(sign_in_page(*window), "login_button")->click();
    ASSERT_TRUE(wait_for([&] { return capture.has("login_success"); }));
    const auto props = capture.named("login_success")[0]["properties"];
    // The record is empty, so the event reports "unknown" for both values, while the header falls
    // back to the general word for a user.
    EXPECT_EQ(props["email"], "unknown");
    EXPECT_EQ(props["user_id"], "unknown");
    EXPECT_TRUE(window->session().is_logged_in());
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::ConnectionTab))->text(), "Добро пожаловать, Пользователь");
}

// Signing up also signs in: the same reply that creates the account carries a token, and no
// separate login is made through the form.
TEST_F(SignIn, SignUpCreatesTheAccountAndSignsIn) {
    auto window = make_window();
    window_tabs(*window)->setCurrentIndex(VPNClient::SignupTab);
    named<QLineEdit>(sign_up_page(*window), "signup_email_input")->setText("fresh@kavrivpn.local");
    named<QLineEdit>(sign_up_page(*window), "signup_password_input")->setText("fresh-pass-1");
    named<QLineEdit>(sign_up_page(*window), "signup_password_repeat_input")->setText("fresh-pass-1");
    add_secret("fresh-pass-1");
    button(sign_up_page(*window), "signup_button")->click();
    ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); }));
    ASSERT_TRUE(wait_for_loading(*window));
    // Asks the service directly, which proves that the account exists there with the typed
    // password and not only in the window.
    EXPECT_TRUE(service.accounts().authenticate("fresh@kavrivpn.local", "fresh-pass-1"));
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::DashboardTab))->text(), "Добро пожаловать, fresh");
    EXPECT_EQ(capture.named("signup_success").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    // Only the two values are sent, never the repetition.
    EXPECT_EQ(service.requests_to("/api/app/signup/")[0].body,
              R"({"email": "fresh@kavrivpn.local", "password": "fresh-pass-1"})");
}

// A taken address comes back as a 400 on the sign-up URL and is explained in the sign-up form.
TEST_F(SignIn, SignUpWithATakenEmailShowsTheRefusal) {
    auto window = make_window();
    named<QLineEdit>(sign_up_page(*window), "signup_email_input")->setText(kEmail);
    named<QLineEdit>(sign_up_page(*window), "signup_password_input")->setText("another-pass");
    named<QLineEdit>(sign_up_page(*window), "signup_password_repeat_input")->setText("another-pass");
    add_secret("another-pass");
    button(sign_up_page(*window), "signup_button")->click();
    ASSERT_TRUE(wait_for([&] { return capture.has("signup_api_error"); }));
    // The text is a general one and doesn't say that the address is already in use.
    EXPECT_EQ(named<QLabel>(sign_up_page(*window), "signup_error_label")->text(), "Ошибка регистрации. Проверьте данные");
    EXPECT_FALSE(named<QLabel>(sign_up_page(*window), "signup_error_label")->isHidden());
    const auto props = capture.named("signup_api_error")[0]["properties"];
    EXPECT_EQ(props["status_code"], 400);
    EXPECT_EQ(props["error"], "registration_failed");
    // Each form has a label of its own, so a refused sign-up must leave the one on the login page
    // alone.
    EXPECT_TRUE(named<QLabel>(sign_in_page(*window), "login_error_label")->isHidden());
}

// The status is 400, as with a refused sign-up, yet nothing is shown. What the user sees therefore
// depends on the URL as well as on the status.
TEST_F(SignIn, GoogleRefusalShowsNothing) {
    auto window = make_window();
    // The request goes straight to the client, without a form. The id_token is not a valid one, so
    // the service refuses it.
    api_client(*window)->make_request("google-signin/", "POST", Json{{"id_token", "not-a-jwt"}});
    ASSERT_TRUE(wait_for([&] { return capture.has("api_response_error"); }));
    settle();
    EXPECT_EQ(capture.named("api_response_error")[0]["properties"]["status_code"], 400);
    EXPECT_FALSE(capture.has("login_api_error"));
    EXPECT_FALSE(capture.has("signup_api_error"));
    EXPECT_TRUE(named<QLabel>(sign_in_page(*window), "login_error_label")->isHidden());
    EXPECT_TRUE(named<QLabel>(sign_up_page(*window), "signup_error_label")->isHidden());
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

// Link and user information come in separate replies with no fixed order, and both are merged into
// one record. The test forces the awkward order and checks that the later reply doesn't wipe out
// what the earlier one brought.
TEST_F(SignIn, InformationRepliesInEitherOrderKeepTheLink) {
    auto window = make_window();
    // User information arrives after the link and doesn't carry one.
    service.delay_next("/api/user-info/", std::chrono::milliseconds(400));
    sign_in(*window);
    // The "subscription" key shows that the delayed reply has been merged. Without this wait the
    // link would be checked before anything could have overwritten it.
    ASSERT_TRUE(wait_for([&] { return window->session().user_data().contains("subscription"); }));
    const auto account = service.accounts().find_by_email(kEmail);
    EXPECT_EQ(window->session().user_data().at("subscription_link"), devservice::AccountStore::subscription_link(*account));

    // A user-info reply holding a link replaces the stored one.
    service.respond_next("/api/user-info/", 200, R"({"subscription_link": "vless://replaced-id-99@127.0.0.1:443?x=y"})");
    add_secret("replaced-id-99");
    api_client(*window)->make_request("user-info/");
    // Waits for the stored link to differ from the account's own, since the request returns before
    // its reply has been handled.
    ASSERT_TRUE(wait_for([&] { return window->session().user_data().at("subscription_link") != devservice::AccountStore::subscription_link(*account); }));
    EXPECT_EQ(window->session().user_data().at("subscription_link"), "vless://replaced-id-99@127.0.0.1:443?x=y");
    EXPECT_EQ(window->session().user_data().at("email"), kEmail);  // merged, not replaced
}

}  // namespace
