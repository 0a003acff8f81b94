// The sign-in and sign-up forms in the window: what their presses send to
// the service, and where their links lead.

#include "account_window.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "support/find_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace kavri;
using namespace kavri::testing;

namespace {

using Forms = AccountWindowTest;

// Presses the forms' buttons inside a whole window, so that a press travels through the account
// code to the service and its reply comes back as events, printed lines and label texts. Replies
// arrive later, so the tests that send wait for an event or a label before reading the outcome;
// the links act within the click and are checked at once.
TEST_F(Forms, ValuesAreSentTrimmedAndAnyEmailTextIsSent) {
    auto w = make_window();
    // Status 200 with an error in the body: both attempts end in the failed events awaited below,
    // and neither signs the window in.
    service.respond_next("/api/app/login/", 200, R"({"error": "x"})");
    service.respond_next("/api/app/signup/", 200, R"({"error": "x"})");
    // Only the ends are trimmed: "  spaced pass\t" goes out as "spaced pass", its inner space
    // kept. An e-mail without an at sign passes, since the form rejects only an empty one.
    named<QLineEdit>(sign_in_page(*w), "login_email_input")->setText("  no-at-sign ");
    named<QLineEdit>(sign_in_page(*w), "login_password_input")->setText("  spaced pass\t");
    button(sign_in_page(*w), "login_button")->click();
    named<QLineEdit>(sign_up_page(*w), "signup_email_input")->setText("x");
    named<QLineEdit>(sign_up_page(*w), "signup_password_input")->setText(" same-pw ");
    named<QLineEdit>(sign_up_page(*w), "signup_password_repeat_input")->setText("same-pw  ");  // equal once trimmed
    button(sign_up_page(*w), "signup_button")->click();
    add_secret("spaced pass");
    add_secret("same-pw");
    // Both requests are under way together and may be answered in either order, so the wait is for
    // both events.
    ASSERT_TRUE(wait_for([&] { return capture.has("login_failed") && capture.has("signup_failed"); }));
    EXPECT_EQ(service.requests_to("/api/app/login/")[0].body, R"({"email": "no-at-sign", "password": "spaced pass"})");
    EXPECT_EQ(service.requests_to("/api/app/signup/")[0].body, R"({"email": "x", "password": "same-pw"})");
    EXPECT_TRUE(named<QLabel>(sign_up_page(*w), "signup_error_label")->isHidden());
    EXPECT_TRUE(lines.any_starts_with("Login attempt: no-at-sign"));
    EXPECT_TRUE(lines.any_starts_with("Attempting login for: no-at-sign"));
    EXPECT_TRUE(lines.any_starts_with("Signup attempt: x"));
    EXPECT_EQ(capture.named("api_login_request")[0]["properties"]["email"], "no-at-sign");
    EXPECT_EQ(capture.named("api_signup_request")[0]["properties"]["email"], "x");
}

TEST_F(Forms, EachPressSendsAndAPressClearsTheLastOutcomeFirst) {
    auto w = make_window();
    named<QLineEdit>(sign_in_page(*w), "login_email_input")->setText(kEmail);
    named<QLineEdit>(sign_in_page(*w), "login_password_input")->setText("bad-password-1");
    add_secret("bad-password-1");
    button(sign_in_page(*w), "login_button")->click();
    ASSERT_TRUE(wait_for([&] { return !named<QLabel>(sign_in_page(*w), "login_error_label")->isHidden(); }));

    button(sign_in_page(*w), "login_button")->click();
    // Read straight after the click, before the event loop can deliver a reply, so it is the press
    // itself that emptied the label.
    EXPECT_TRUE(named<QLabel>(sign_in_page(*w), "login_error_label")->isHidden());
    EXPECT_TRUE(named<QLabel>(sign_in_page(*w), "login_error_label")->text().isEmpty());
    // Pressed again before the second reply is handled: a request under way doesn't block another.
    button(sign_in_page(*w), "login_button")->click();
    // The capture is not cleared in this test, so the three include the first press.
    ASSERT_TRUE(wait_for([&] { return capture.named("login_api_error").size() == 3; }));
    EXPECT_EQ(service.count("POST", "/api/app/login/"), 3u);
    EXPECT_EQ(named<QLabel>(sign_in_page(*w), "login_error_label")->text(), "Неверный email или пароль");
}

TEST_F(Forms, LinksSwitchFormsAndOpenThePasswordResetPage) {
    auto w = make_window();
    button(sign_in_page(*w), "switch_to_signup_button")->click();
    EXPECT_EQ(window_tabs(*w)->currentIndex(), VPNClient::SignupTab);
    button(sign_up_page(*w), "switch_to_login_button")->click();
    EXPECT_EQ(window_tabs(*w)->currentIndex(), VPNClient::LoginTab);
    EXPECT_TRUE(capture.has("switch_to_signup_clicked"));
    EXPECT_TRUE(capture.has("switch_to_login_clicked"));

    // The two switches record their clicks; clearing them lets the last check show that the
    // password link records nothing.
    capture.clear();
    button(sign_in_page(*w), "forgot_password_button")->click();
    // Fatal, because the next line reads the first opened address.
    ASSERT_EQ(collab.urls->opened.size(), 1u);
    EXPECT_EQ(collab.urls->opened[0].toString().toStdString(), service.base_url() + "/password-reset/");
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace
