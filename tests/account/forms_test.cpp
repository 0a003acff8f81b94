// The sign-in and sign-up forms: their widgets, local validation and links.

#include "account_window.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "support/find_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace kavri;
using namespace kavri::testing;

namespace {

using Forms = AccountWindowTest;

// Builds the array as the events carry it. Order counts in the comparison, so the items have to be
// listed in the order the form checks its fields.
Json messages(std::initializer_list<const char*> items) {
    Json list = Json::array();
    for (const char* s : items) list.push_back(s);
    return list;
}

TEST_F(Forms, FieldsButtonsAndLinksAsTheUserSeesThem) {
    auto w = make_window();
    // The fields are looked up while the table is built, so a missing widget shows as null in the
    // first check of the loop.
    const struct {
        QLineEdit* field;
        const char* placeholder;
        bool password;
    } fields[] = {
        {named<QLineEdit>(sign_in_page(*w), "login_email_input"), "Введите ваш email", false},
        {named<QLineEdit>(sign_in_page(*w), "login_password_input"), "Введите ваш пароль", true},
        {named<QLineEdit>(sign_up_page(*w), "signup_email_input"), "Введите ваш email", false},
        {named<QLineEdit>(sign_up_page(*w), "signup_password_input"), "Введите ваш пароль", true},
        {named<QLineEdit>(sign_up_page(*w), "signup_password_repeat_input"), "Повторите ваш пароль", true},
    };
    for (const auto& f : fields) {
        ASSERT_TRUE(f.field);
        EXPECT_EQ(f.field->placeholderText(), QString::fromUtf8(f.placeholder));
        EXPECT_EQ(f.field->echoMode(), f.password ? QLineEdit::Password : QLineEdit::Normal);
        // Password fields keep a 1px border with focus, e-mail fields 2px.
        EXPECT_TRUE(f.field->styleSheet().contains(f.password ? "border: 1px solid rgba(255, 255, 255, 0.3)"
                                                              : "border: 2px solid rgba(255, 255, 255, 0.3)"));
        EXPECT_TRUE(f.field->isAncestorOf(f.field) || f.field->window() == w.get());
    }
    for (QLabel* label :
         {named<QLabel>(sign_in_page(*w), "login_error_label"), named<QLabel>(sign_up_page(*w), "signup_error_label")}) {
        EXPECT_TRUE(label->text().isEmpty());
        // isHidden() reads the label's own flag. isVisible() would be false for any widget in a
        // window that is not on screen and so would prove nothing.
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(label->wordWrap());
    }
    // Looked up by object name within its page, since the texts are not unique: "Войти" and
    // "Зарегистрироваться" each stand on two buttons, once to send a form and once to switch to
    // it.
    const struct {
        const char* name;
        const char* text;
        QWidget* page;
    } buttons[] = {
        {"login_button", "Войти", &sign_in_page(*w)},
        {"login_google_button", "Войти через Google", &sign_in_page(*w)},
        {"forgot_password_button", "Восстановить", &sign_in_page(*w)},
        {"switch_to_signup_button", "Зарегистрироваться", &sign_in_page(*w)},
        {"signup_button", "Зарегистрироваться", &sign_up_page(*w)},
        {"signup_google_button", "Зарегистрироваться через Google", &sign_up_page(*w)},
        {"switch_to_login_button", "Войти", &sign_up_page(*w)},
    };
    for (const auto& b : buttons) {
        QPushButton* button = b.page->findChild<QPushButton*>(b.name);
        ASSERT_TRUE(button) << b.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
    }
    EXPECT_TRUE(button(sign_in_page(*w), "forgot_password_button")->isFlat());
    // The reset link belongs to the sign-in page alone.
    EXPECT_FALSE(sign_up_page(*w).findChild<QPushButton*>("forgot_password_button"));

    // Collects the text of every label on a page. The checks below compare whole texts, so a label
    // that merely contains the word does not count.
    QStringList login_texts, signup_texts;
    for (auto* l : sign_in_page(*w).findChildren<QLabel*>()) login_texts << l->text();
    for (auto* l : sign_up_page(*w).findChildren<QLabel*>()) signup_texts << l->text();
    for (const char* t : {"Вход в аккаунт", "Email", "Пароль", "Забыли пароль?", "Нет аккаунта?"}) {
        EXPECT_TRUE(login_texts.contains(QString::fromUtf8(t))) << t;
    }
    for (const char* t : {"Регистрация", "Email", "Пароль", "Повторите пароль", "Уже есть аккаунт?"}) {
        EXPECT_TRUE(signup_texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_EQ(sign_in_page(*w).findChild<QWidget*>("login_tab_card")->width(), 500);
}

TEST_F(Forms, SignInValidation) {
    // `label` is the text the user sees, with one message per line; `errors` holds the same
    // messages as the event lists them. Input of only spaces or tabs counts as empty, and both
    // fields are checked, so two gaps give two messages at once.
    const struct {
        const char* email;
        const char* password;
        const char* label;
        Json errors;
    } cases[] = {
        {"", "", "Пожалуйста, введите email\nПожалуйста, введите пароль",
         messages({"Пожалуйста, введите email", "Пожалуйста, введите пароль"})},
        {"   ", "\t ", "Пожалуйста, введите email\nПожалуйста, введите пароль",
         messages({"Пожалуйста, введите email", "Пожалуйста, введите пароль"})},
        {"a@b", "", "Пожалуйста, введите пароль", messages({"Пожалуйста, введите пароль"})},
        {"", "pw", "Пожалуйста, введите email", messages({"Пожалуйста, введите email"})},
    };
    auto w = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The window is shared by all the cases, so the events of the press before have to go
        // first.
        capture.clear();
        named<QLineEdit>(sign_in_page(*w), "login_email_input")->setText(c.email);
        named<QLineEdit>(sign_in_page(*w), "login_password_input")->setText(c.password);
        button(sign_in_page(*w), "login_button")->click();
        EXPECT_EQ(named<QLabel>(sign_in_page(*w), "login_error_label")->text(), QString::fromUtf8(c.label));
        EXPECT_FALSE(named<QLabel>(sign_in_page(*w), "login_error_label")->isHidden());
        const auto failed = capture.named("login_validation_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["properties"]["errors"], c.errors);
        // The click is recorded before the checks run, so it comes first even when the form is
        // refused.
        EXPECT_EQ(capture.index_of("login_button_clicked"), 0);
        EXPECT_FALSE(capture.has("api_login_request"));
    }
    // Lets a request sent by mistake reach the service before the log is read; the check covers
    // the presses of all cases together.
    settle();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Forms, SignUpValidation) {
    // The two passwords are compared even when one is missing: "" against "pw" gives both
    // "missing" and "do not match". With all three fields empty there is no mismatch message,
    // because two empty texts are equal.
    const struct {
        const char* email;
        const char* password;
        const char* repeated;
        std::vector<const char*> lines;
    } cases[] = {
        {"", "", "", {"❌ Пожалуйста, введите email", "❌ Пожалуйста, введите пароль", "❌ Пожалуйста, повторите пароль"}},
        {"a@b", "", "pw", {"❌ Пожалуйста, введите пароль", "❌ Пароли не совпадают"}},
        {"a@b", "pw", "", {"❌ Пожалуйста, повторите пароль", "❌ Пароли не совпадают"}},
        {"a@b", "pw1", "pw2", {"❌ Пароли не совпадают"}},
        {" ", "pw", "pw", {"❌ Пожалуйста, введите email"}},
    };
    auto w = make_window();
    for (const auto& c : cases) {
        capture.clear();
        named<QLineEdit>(sign_up_page(*w), "signup_email_input")->setText(c.email);
        named<QLineEdit>(sign_up_page(*w), "signup_password_input")->setText(c.password);
        named<QLineEdit>(sign_up_page(*w), "signup_password_repeat_input")->setText(c.repeated);
        button(sign_up_page(*w), "signup_button")->click();
        // Both expectations come from the same lines: joined by line breaks for the label, and as
        // an array for the event. Unlike sign-in, the mark at the start of each message is part of
        // the event as well.
        QStringList expected;
        Json errors = Json::array();
        for (const char* l : c.lines) {
            expected << QString::fromUtf8(l);
            errors.push_back(l);
        }
        // Placed after the loop because the trace text is made from the finished list.
        SCOPED_TRACE(expected.join(" | ").toStdString());
        EXPECT_EQ(named<QLabel>(sign_up_page(*w), "signup_error_label")->text(), expected.join('\n'));
        EXPECT_FALSE(named<QLabel>(sign_up_page(*w), "signup_error_label")->isHidden());
        const auto failed = capture.named("signup_validation_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["properties"]["errors"], errors);
        EXPECT_EQ(capture.index_of("signup_button_clicked"), 0);
    }
    // Same reason as in the sign-in test: a request sent by mistake needs time to arrive.
    settle();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Forms, ValuesAreSentTrimmedAndAnyEmailTextIsSent) {
    auto w = make_window();
    // Both replies are prepared in advance. They carry an error with status 200, so neither form
    // signs anyone in and both stay open to be checked.
    service.respond_next("/api/app/login/", 200, R"({"error": "x"})");
    service.respond_next("/api/app/signup/", 200, R"({"error": "x"})");
    named<QLineEdit>(sign_in_page(*w), "login_email_input")->setText("  no-at-sign ");
    // Only the outer blanks go; the space inside the password has to survive, as the body below
    // shows.
    named<QLineEdit>(sign_in_page(*w), "login_password_input")->setText("  spaced pass\t");
    button(sign_in_page(*w), "login_button")->click();
    named<QLineEdit>(sign_up_page(*w), "signup_email_input")->setText("x");
    named<QLineEdit>(sign_up_page(*w), "signup_password_input")->setText(" same-pw ");
    named<QLineEdit>(sign_up_page(*w), "signup_password_repeat_input")->setText("same-pw  ");  // equal once trimmed
    button(sign_up_page(*w), "signup_button")->click();
    // Registered without the outer blanks. The check at the end of the test looks for substrings,
    // so this finds the password as typed and as sent.
    add_secret("spaced pass");
    add_secret("same-pw");
    // The second form is sent without waiting for the first, so the two replies may come in either
    // order; the wait is for both.
    ASSERT_TRUE(wait_for([&] { return capture.has("login_failed") && capture.has("signup_failed"); }));
    EXPECT_EQ(service.requests_to("/api/app/login/")[0].body, R"({"email": "no-at-sign", "password": "spaced pass"})");
    EXPECT_EQ(service.requests_to("/api/app/signup/")[0].body, R"({"email": "x", "password": "same-pw"})");
    // The label stays hidden here: a refusal that comes with status 200 is not shown in the form.
    EXPECT_TRUE(named<QLabel>(sign_up_page(*w), "signup_error_label")->isHidden());
    // The e-mail may appear in diagnostic lines and events, in its trimmed form; only the
    // passwords are registered as secrets.
    EXPECT_TRUE(lines.any_starts_with("Login attempt: no-at-sign"));
    EXPECT_TRUE(lines.any_starts_with("Attempting login for: no-at-sign"));
    EXPECT_TRUE(lines.any_starts_with("Signup attempt: x"));
    EXPECT_EQ(capture.named("api_login_request")[0]["properties"]["email"], "no-at-sign");
    EXPECT_EQ(capture.named("api_signup_request")[0]["properties"]["email"], "x");
}

TEST_F(Forms, EachPressSendsAndAPressClearsTheLastOutcomeFirst) {
    auto w = make_window();
    named<QLineEdit>(sign_in_page(*w), "login_email_input")->setText(kEmail);
    // The account exists and the password is wrong, so the refusal comes from the service and not
    // from the form's own checks.
    named<QLineEdit>(sign_in_page(*w), "login_password_input")->setText("bad-password-1");
    add_secret("bad-password-1");
    button(sign_in_page(*w), "login_button")->click();
    // The message has to be on screen first, or the next press would have nothing to clear.
    ASSERT_TRUE(wait_for([&] { return !named<QLabel>(sign_in_page(*w), "login_error_label")->isHidden(); }));

    button(sign_in_page(*w), "login_button")->click();
    // Read straight after the click, before the event loop runs again. No reply can have been
    // handled yet, so this is the work of the press itself.
    EXPECT_TRUE(named<QLabel>(sign_in_page(*w), "login_error_label")->isHidden());
    EXPECT_TRUE(named<QLabel>(sign_in_page(*w), "login_error_label")->text().isEmpty());
    // Pressed again while the request before it is still open. The button is not blocked in the
    // meantime, so this one is sent too.
    button(sign_in_page(*w), "login_button")->click();
    // One error from the first press and two from the pair just sent make three; the service must
    // have seen the same number of requests.
    ASSERT_TRUE(wait_for([&] { return capture.named("login_api_error").size() == 3; }));
    EXPECT_EQ(service.count("POST", "/api/app/login/"), 3u);
    EXPECT_EQ(named<QLabel>(sign_in_page(*w), "login_error_label")->text(), "Неверный email или пароль");
}

TEST_F(Forms, LinksSwitchFormsAndOpenThePasswordResetPage) {
    auto w = make_window();
    button(sign_in_page(*w), "switch_to_signup_button")->click();
    // click() runs its handlers before it returns, so the tab has changed already and no wait is
    // needed.
    EXPECT_EQ(window_tabs(*w)->currentIndex(), VPNClient::SignupTab);
    button(sign_up_page(*w), "switch_to_login_button")->click();
    EXPECT_EQ(window_tabs(*w)->currentIndex(), VPNClient::LoginTab);
    EXPECT_TRUE(capture.has("switch_to_signup_clicked"));
    EXPECT_TRUE(capture.has("switch_to_login_clicked"));

    // The switch events have to go, because the last check expects this press to record no event
    // at all.
    capture.clear();
    button(sign_in_page(*w), "forgot_password_button")->click();
    // The address lands in a recording list and no browser opens. ASSERT guards the access to the
    // first entry below.
    ASSERT_EQ(collab.urls->opened.size(), 1u);
    EXPECT_EQ(collab.urls->opened[0].toString().toStdString(), service.base_url() + "/password-reset/");
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace

// The forms on their own, without a window: what each button asks for.
TEST(FormParts, EachButtonAsksThroughItsOwnSignal) {
    kavri::account::SignInForm sign_in;
    kavri::account::SignUpForm sign_up;
    // A spy counts each emission from now on, so all of them have to be attached before the first
    // click.
    QSignalSpy in_google(&sign_in, &kavri::account::SignInForm::google_sign_in_requested);
    QSignalSpy in_forgot(&sign_in, &kavri::account::SignInForm::forgot_password_requested);
    QSignalSpy in_switch(&sign_in, &kavri::account::SignInForm::sign_up_requested);
    QSignalSpy up_google(&sign_up, &kavri::account::SignUpForm::google_sign_in_requested);
    QSignalSpy up_switch(&sign_up, &kavri::account::SignUpForm::sign_in_requested);

    named<QPushButton>(sign_in, "login_google_button")->click();
    // Pressed twice while the button on the sign-in form is pressed once. The counts 1 and 2
    // differ, so a button wired to the signal of the other form would be noticed.
    named<QPushButton>(sign_up, "signup_google_button")->click();
    named<QPushButton>(sign_up, "signup_google_button")->click();
    named<QPushButton>(sign_in, "forgot_password_button")->click();
    named<QPushButton>(sign_in, "switch_to_signup_button")->click();
    named<QPushButton>(sign_up, "switch_to_login_button")->click();
    EXPECT_EQ(in_google.count(), 1);
    EXPECT_EQ(up_google.count(), 2);
    EXPECT_EQ(in_forgot.count(), 1);
    EXPECT_EQ(in_switch.count(), 1);
    EXPECT_EQ(up_switch.count(), 1);
}

TEST(FormParts, ARequestLeavesOnlyWhenTheChecksPassAndClearEmptiesTheForm) {
    kavri::testing::EventCapture capture;
    kavri::account::SignUpForm form;
    QSignalSpy requested(&form, &kavri::account::SignUpForm::sign_up_requested);
    auto* error = named<QLabel>(form, "signup_error_label");

    // The blanks around the address are there to be trimmed: the request below has to carry it
    // without them.
    named<QLineEdit>(form, "signup_email_input")->setText(" new@kavrivpn.local ");
    named<QLineEdit>(form, "signup_password_input")->setText("pw-1");
    named<QLineEdit>(form, "signup_password_repeat_input")->setText("pw-2");
    named<QPushButton>(form, "signup_button")->click();
    // The passwords differ, so the press ends in a message and no signal leaves the form.
    EXPECT_EQ(requested.count(), 0);
    EXPECT_FALSE(error->isHidden());

    // " pw-1" equals "pw-1" once trimmed, so this press passes the checks.
    named<QLineEdit>(form, "signup_password_repeat_input")->setText(" pw-1");
    named<QPushButton>(form, "signup_button")->click();
    // ASSERT, because the lines below read the first emission, which must exist. Its arguments are
    // the e-mail and then the password; the repeated password is not passed on.
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested[0][0].toString(), "new@kavrivpn.local");
    EXPECT_EQ(requested[0][1].toString(), "pw-1");
    // The message from the refused press is gone, although no reply has come: the form clears it
    // itself when it is sent.
    EXPECT_TRUE(error->isHidden());

    // Puts a message back as an owner of the form would after a refusal, so that clear() has
    // something to remove.
    form.show_error("Ошибка регистрации. Проверьте данные");
    EXPECT_FALSE(error->isHidden());
    form.clear();
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(error->text().isEmpty());
    // clear() takes back the input as well as the message, so no password stays behind in the
    // form.
    for (const char* name : {"signup_email_input", "signup_password_input", "signup_password_repeat_input"}) {
        EXPECT_TRUE(named<QLineEdit>(form, name)->text().isEmpty()) << name;
    }
}
