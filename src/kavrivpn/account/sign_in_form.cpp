/*
 * Builds the sign-in page and turns its buttons into signals, leaving the actual work to whoever
 * is connected. A click on the login button runs submit, which trims both fields, checks them and
 * then either lists the problems in the error label or emits sign_in_requested. The Google,
 * password reset and sign-up buttons are passed on directly, without looking at the fields. The
 * error label is shared: local checks write to it, and so can outside callers through show_error.
 */
#include "kavrivpn/account/sign_in_form.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/account/form_card.h"
#include "kavrivpn/kit/form_styles.h"
#include "analytics/failure_report.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace kavri::account {

using analytics::record_event;

// Fields and the error label go into the form layout, buttons and link rows into the card layout
// around it. The three stored pointers are set here and used unchecked by the other methods.
SignInForm::SignInForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("login_tab"));
    const form::FormCard f = form::build_form_card(this, QStringLiteral("Вход в аккаунт"));

    form::add_field_label(f.form_layout, QStringLiteral("Email"));
    email_ = form::add_input(f.form_layout, QStringLiteral("login_email_input"), QStringLiteral("Введите ваш email"), false);
    form::add_field_label(f.form_layout, QStringLiteral("Пароль"));
    password_ =
        form::add_input(f.form_layout, QStringLiteral("login_password_input"), QStringLiteral("Введите ваш пароль"), true);
    error_ = form::add_error_label(f.form_layout, QStringLiteral("login_error_label"));

    auto* login = form::add_button(f.card_layout, QStringLiteral("login_button"), QStringLiteral("Войти"),
                                   form_submit_button_style());
    connect(login, &QPushButton::clicked, this, &SignInForm::submit);
    auto* google = form::add_button(f.card_layout, QStringLiteral("login_google_button"),
                                    QStringLiteral("Войти через Google"), form_google_button_style());
    // Signal connected to signal: Qt drops the bool that clicked carries, since the target takes
    // no arguments.
    connect(google, &QPushButton::clicked, this, &SignInForm::google_sign_in_requested);

    auto* forgot = form::add_link_row(f.card_layout, QStringLiteral("Забыли пароль?"),
                                      QStringLiteral("forgot_password_button"), QStringLiteral("Восстановить"),
                                      form_forgot_link_style());
    connect(forgot, &QPushButton::clicked, this, &SignInForm::forgot_password_requested);
    form::add_separator(f.card_layout);
    auto* to_signup = form::add_link_row(f.card_layout, QStringLiteral("Нет аккаунта?"),
                                         QStringLiteral("switch_to_signup_button"),
                                         QStringLiteral("Зарегистрироваться"), form_switch_link_style());
    connect(to_signup, &QPushButton::clicked, this, &SignInForm::sign_up_requested);
}

void SignInForm::show_error(const QString& text) { form::show_message(error_, text); }

void SignInForm::clear() {
    email_->clear();
    password_->clear();
    show_error(QString());
}

// The click is recorded before the checks, so refused attempts are counted too.
void SignInForm::submit() {
    record_event("login_button_clicked");
    try {
        // Trimming comes before the empty checks, so a field holding just spaces counts as empty.
        // The password loses its outer spaces as well: " abc " is sent as "abc".
        const QString email = email_->text().trimmed();
        const QString password = password_->text().trimmed();
        show_error(QString());

        // Problems are collected rather than stopping at the first, so two empty fields give two
        // lines in the one label.
        QStringList errors;
        if (email.isEmpty()) errors << QStringLiteral("Пожалуйста, введите email");
        if (password.isEmpty()) errors << QStringLiteral("Пожалуйста, введите пароль");
        if (!errors.isEmpty()) {
            show_error(errors.join(QLatin1Char('\n')));
            record_event("login_validation_failed", {{"errors", form::to_json_list(errors)}});
            return;
        }
        write_line("Login attempt: " + email.toStdString());
        emit sign_in_requested(email, password);
    } catch (const std::exception& e) {
        // An exception ends here as a report and a message, because Qt does not support exceptions
        // leaving a slot into its event loop.
        report_failure("Error in handle_login", e);
        show_error(QStringLiteral("Ошибка входа: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace kavri::account
