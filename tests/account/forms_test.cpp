// The sign-in and sign-up forms on their own: their widgets, local
// validation and what each button asks for.

#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "support/event_capture.h"
#include "support/find_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace kavri;
using namespace kavri::testing;

namespace {

// Builds both account forms directly, with no window or service behind them, finds their widgets
// by object name and drives them with setText and click. Outcomes are read from the error labels,
// from the recorded events and from signals counted by QSignalSpy, which has to be attached before
// the clicks it counts. The fixture gives each of its tests fresh forms, while the validation
// tests reuse one form for all their cases and clear the capture before each. The FormParts tests
// stand outside the fixture and make their own forms.
class Forms : public ::testing::Test {
protected:
    static QPushButton* button(const QObject& root, const char* object_name) {
        return named<QPushButton>(root, object_name);
    }
    // Declared ahead of the forms, so it is constructed before them and destroyed after them;
    // whatever they record, from their constructors on, falls within its lifetime.
    EventCapture capture;
    account::SignInForm sign_in;
    account::SignUpForm sign_up;
};

// Keeps the order of the items, so comparing the result with an event's errors checks the order of
// the messages as well as their text. Starting from Json::array() makes an empty list an empty
// array rather than null.
Json messages(std::initializer_list<const char*> items) {
    Json list = Json::array();
    for (const char* s : items) list.push_back(s);
    return list;
}

TEST_F(Forms, FieldsButtonsAndLinksAsTheUserSeesThem) {
    const struct {
        QLineEdit* field;
        const char* placeholder;
        bool password;
    } fields[] = {
        {named<QLineEdit>(sign_in, "login_email_input"), "Введите ваш email", false},
        {named<QLineEdit>(sign_in, "login_password_input"), "Введите ваш пароль", true},
        {named<QLineEdit>(sign_up, "signup_email_input"), "Введите ваш email", false},
        {named<QLineEdit>(sign_up, "signup_password_input"), "Введите ваш пароль", true},
        {named<QLineEdit>(sign_up, "signup_password_repeat_input"), "Повторите ваш пароль", true},
    };
    for (const auto& f : fields) {
        // Fatal, because the checks below dereference the pointer.
        ASSERT_TRUE(f.field);
        EXPECT_EQ(f.field->placeholderText(), QString::fromUtf8(f.placeholder));
        EXPECT_EQ(f.field->echoMode(), f.password ? QLineEdit::Password : QLineEdit::Normal);
        // Password fields keep a 1px border with focus, e-mail fields 2px.
        EXPECT_TRUE(f.field->styleSheet().contains(f.password ? "border: 1px solid rgba(255, 255, 255, 0.3)"
                                                              : "border: 2px solid rgba(255, 255, 255, 0.3)"));
    }
    for (QLabel* label :
         {named<QLabel>(sign_in, "login_error_label"), named<QLabel>(sign_up, "signup_error_label")}) {
        EXPECT_TRUE(label->text().isEmpty());
        // The form is never shown, so isVisible() would be false whatever the label's state.
        // isHidden() turns false as soon as the label itself is shown, which is what the
        // validation tests look for.
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(label->wordWrap());
    }
    // Two captions occur on both forms, "Войти" and "Зарегистрироваться", so a button is
    // identified by its page and object name, and its text is only checked.
    const struct {
        const char* name;
        const char* text;
        QWidget* page;
    } buttons[] = {
        {"login_button", "Войти", &sign_in},
        {"login_google_button", "Войти через Google", &sign_in},
        {"forgot_password_button", "Восстановить", &sign_in},
        {"switch_to_signup_button", "Зарегистрироваться", &sign_in},
        {"signup_button", "Зарегистрироваться", &sign_up},
        {"signup_google_button", "Зарегистрироваться через Google", &sign_up},
        {"switch_to_login_button", "Войти", &sign_up},
    };
    for (const auto& b : buttons) {
        // This local hides the fixture's button() until the loop body ends, hence the direct
        // findChild, which gives null when nothing matches.
        QPushButton* button = b.page->findChild<QPushButton*>(b.name);
        ASSERT_TRUE(button) << b.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
    }
    EXPECT_TRUE(button(sign_in, "forgot_password_button")->isFlat());
    // Null is the wanted result here: password recovery is offered on the sign-in form alone.
    EXPECT_FALSE(sign_up.findChild<QPushButton*>("forgot_password_button"));

    // The captions are matched by whole text, so "Email" has to be a label of its own and not part
    // of a longer one. Their order and any further labels don't matter.
    QStringList login_texts, signup_texts;
    for (auto* l : sign_in.findChildren<QLabel*>()) login_texts << l->text();
    for (auto* l : sign_up.findChildren<QLabel*>()) signup_texts << l->text();
    for (const char* t : {"Вход в аккаунт", "Email", "Пароль", "Забыли пароль?", "Нет аккаунта?"}) {
        EXPECT_TRUE(login_texts.contains(QString::fromUtf8(t))) << t;
    }
    for (const char* t : {"Регистрация", "Email", "Пароль", "Повторите пароль", "Уже есть аккаунт?"}) {
        EXPECT_TRUE(signup_texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_EQ(sign_in.findChild<QWidget*>("login_tab_card")->width(), 500);
}

TEST_F(Forms, SignInValidation) {
    // A field holding nothing but spaces or tabs counts as empty: "   " with "\t " gives the same
    // two messages as two empty fields. The label joins the messages with a newline, while the
    // event carries them as an array.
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
    // Attached before the loop and never reset, so the zero at the end covers all four cases.
    QSignalSpy requested(&sign_in, &account::SignInForm::sign_in_requested);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        named<QLineEdit>(sign_in, "login_email_input")->setText(c.email);
        named<QLineEdit>(sign_in, "login_password_input")->setText(c.password);
        button(sign_in, "login_button")->click();
        EXPECT_EQ(named<QLabel>(sign_in, "login_error_label")->text(), QString::fromUtf8(c.label));
        EXPECT_FALSE(named<QLabel>(sign_in, "login_error_label")->isHidden());
        const auto failed = capture.named("login_validation_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["properties"]["errors"], c.errors);
        // The press is recorded ahead of the failed check. As the capture was cleared before the
        // fields were filled, index 0 also shows that setText records nothing.
        EXPECT_EQ(capture.index_of("login_button_clicked"), 0);
    }
    EXPECT_EQ(requested.count(), 0) << "a form that fails its checks asks for no request";
}

TEST_F(Forms, SignUpValidation) {
    const struct {
        const char* email;
        const char* password;
        const char* repeated;
        // Messages come in a fixed order: e-mail, password, repeated password, mismatch. The
        // mismatch is judged even when one password is missing, so "" with "pw" gives both the
        // missing password and the mismatch; two empty passwords are equal and give only the two
        // missing ones.
        std::vector<const char*> lines;
    } cases[] = {
        {"", "", "", {"❌ Пожалуйста, введите email", "❌ Пожалуйста, введите пароль", "❌ Пожалуйста, повторите пароль"}},
        {"a@b", "", "pw", {"❌ Пожалуйста, введите пароль", "❌ Пароли не совпадают"}},
        {"a@b", "pw", "", {"❌ Пожалуйста, повторите пароль", "❌ Пароли не совпадают"}},
        {"a@b", "pw1", "pw2", {"❌ Пароли не совпадают"}},
        {" ", "pw", "pw", {"❌ Пожалуйста, введите email"}},
    };
    QSignalSpy requested(&sign_up, &account::SignUpForm::sign_up_requested);
    for (const auto& c : cases) {
        capture.clear();
        named<QLineEdit>(sign_up, "signup_email_input")->setText(c.email);
        named<QLineEdit>(sign_up, "signup_password_input")->setText(c.password);
        named<QLineEdit>(sign_up, "signup_password_repeat_input")->setText(c.repeated);
        button(sign_up, "signup_button")->click();
        QStringList expected;
        Json errors = Json::array();
        // One list feeds both expectations, so the label and the event must carry the same texts,
        // the leading mark included.
        for (const char* l : c.lines) {
            expected << QString::fromUtf8(l);
            errors.push_back(l);
        }
        SCOPED_TRACE(expected.join(" | ").toStdString());
        EXPECT_EQ(named<QLabel>(sign_up, "signup_error_label")->text(), expected.join('\n'));
        EXPECT_FALSE(named<QLabel>(sign_up, "signup_error_label")->isHidden());
        const auto failed = capture.named("signup_validation_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["properties"]["errors"], errors);
        EXPECT_EQ(capture.index_of("signup_button_clicked"), 0);
    }
    EXPECT_EQ(requested.count(), 0) << "a form that fails its checks asks for no request";
}

}  // namespace

// The forms on their own, without a window: what each button asks for.
TEST(FormParts, EachButtonAsksThroughItsOwnSignal) {
    kavri::account::SignInForm sign_in;
    kavri::account::SignUpForm sign_up;
    QSignalSpy in_google(&sign_in, &kavri::account::SignInForm::google_sign_in_requested);
    QSignalSpy in_forgot(&sign_in, &kavri::account::SignInForm::forgot_password_requested);
    // The same signal name plays two parts: on this form sign_up_requested is the link to the
    // other form, on the sign-up form it is the checked submission with e-mail and password.
    QSignalSpy in_switch(&sign_in, &kavri::account::SignInForm::sign_up_requested);
    QSignalSpy up_google(&sign_up, &kavri::account::SignUpForm::google_sign_in_requested);
    QSignalSpy up_switch(&sign_up, &kavri::account::SignUpForm::sign_in_requested);

    // The fields are still empty, so these buttons work without the form's checks. The sign-up
    // form's Google button is pressed twice and the other once: signals tied to the wrong form
    // would give 2 and 1 instead of 1 and 2.
    named<QPushButton>(sign_in, "login_google_button")->click();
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

// One form goes through a mismatch, a good press, an outside error and a clear, each stage relying
// on the state the last one left.
TEST(FormParts, ARequestLeavesOnlyWhenTheChecksPassAndClearEmptiesTheForm) {
    kavri::testing::EventCapture capture;
    kavri::account::SignUpForm form;
    QSignalSpy requested(&form, &kavri::account::SignUpForm::sign_up_requested);
    auto* error = named<QLabel>(form, "signup_error_label");

    named<QLineEdit>(form, "signup_email_input")->setText(" new@kavrivpn.local ");
    named<QLineEdit>(form, "signup_password_input")->setText("pw-1");
    named<QLineEdit>(form, "signup_password_repeat_input")->setText("pw-2");
    named<QPushButton>(form, "signup_button")->click();
    EXPECT_EQ(requested.count(), 0);
    EXPECT_FALSE(error->isHidden());

    // Only the repeated password changes, so the failed press must have left the other fields
    // filled. " pw-1" equals "pw-1" once trimmed, and the checks pass.
    named<QLineEdit>(form, "signup_password_repeat_input")->setText(" pw-1");
    named<QPushButton>(form, "signup_button")->click();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested[0][0].toString(), "new@kavrivpn.local");
    EXPECT_EQ(requested[0][1].toString(), "pw-1");
    // The mismatch had shown this label; a press that passes has to hide it again.
    EXPECT_TRUE(error->isHidden());

    // The label is hidden and must be filled first, or the checks after clear() would hold without
    // it doing anything.
    form.show_error("Ошибка регистрации. Проверьте данные");
    EXPECT_FALSE(error->isHidden());
    form.clear();
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(error->text().isEmpty());
    for (const char* name : {"signup_email_input", "signup_password_input", "signup_password_repeat_input"}) {
        EXPECT_TRUE(named<QLineEdit>(form, name)->text().isEmpty()) << name;
    }
}
