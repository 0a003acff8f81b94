/*
 * Builds the sign-up page and turns its buttons into signals, leaving the actual work to whoever
 * is connected. A click on the sign-up button runs submit, which trims the three fields, checks
 * them and compares the two passwords. Problems go to the error label together; without any,
 * sign_up_requested carries the e-mail and one password. The Google button and the link to sign-in
 * are passed on directly, without looking at the fields.
 */
#include "kavrivpn/account/sign_up_form.h"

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

// Lays the page out from top to bottom and stores the pointers that submit, clear and show_error
// use unchecked. Both password inputs are created with the last argument true, the e-mail input
// with false.
SignUpForm::SignUpForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signup_tab"));
    const form::FormCard f = form::build_form_card(this, QStringLiteral("Регистрация"));

    form::add_field_label(f.form_layout, QStringLiteral("Email"));
    email_ = form::add_input(f.form_layout, QStringLiteral("signup_email_input"), QStringLiteral("Введите ваш email"), false);
    form::add_field_label(f.form_layout, QStringLiteral("Пароль"));
    password_ = form::add_input(f.form_layout, QStringLiteral("signup_password_input"),
                                QStringLiteral("Введите ваш пароль"), true);
    form::add_field_label(f.form_layout, QStringLiteral("Повторите пароль"));
    repeated_ = form::add_input(f.form_layout, QStringLiteral("signup_password_repeat_input"),
                                QStringLiteral("Повторите ваш пароль"), true);
    error_ = form::add_error_label(f.form_layout, QStringLiteral("signup_error_label"));

    auto* signup = form::add_button(f.card_layout, QStringLiteral("signup_button"), QStringLiteral("Зарегистрироваться"),
                                    form_submit_button_style());
    connect(signup, &QPushButton::clicked, this, &SignUpForm::submit);
    auto* google = form::add_button(f.card_layout, QStringLiteral("signup_google_button"),
                                    QStringLiteral("Зарегистрироваться через Google"), form_google_button_style());
    connect(google, &QPushButton::clicked, this, &SignUpForm::google_sign_in_requested);

    form::add_separator(f.card_layout);
    auto* to_login = form::add_link_row(f.card_layout, QStringLiteral("Уже есть аккаунт?"),
                                        QStringLiteral("switch_to_login_button"), QStringLiteral("Войти"),
                                        form_switch_link_style());
    connect(to_login, &QPushButton::clicked, this, &SignUpForm::sign_in_requested);
}

void SignUpForm::show_error(const QString& text) { form::show_message(error_, text); }

void SignUpForm::clear() {
    email_->clear();
    password_->clear();
    repeated_->clear();
    show_error(QString());
}

// Records the click first, so the count includes attempts that the checks below turn away.
void SignUpForm::submit() {
    record_event("signup_button_clicked");
    try {
        const QString email = email_->text().trimmed();
        const QString password = password_->text().trimmed();
        // The repetition is trimmed like the password, so "abc " and "abc" count as equal.
        const QString repeated = repeated_->text().trimmed();
        // The message of the previous attempt goes before the new checks, so it does not stay on
        // the page when they pass.
        show_error(QString());

        QStringList errors;
        if (email.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, введите email");
        if (password.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, введите пароль");
        if (repeated.isEmpty()) errors << QStringLiteral("❌ Пожалуйста, повторите пароль");
        // Compared even when a field is empty: a password with no repetition gives two messages,
        // the missing repetition and the mismatch. With both empty they are equal, so just the two
        // missing-field messages appear.
        if (password != repeated) errors << QStringLiteral("❌ Пароли не совпадают");
        if (!errors.isEmpty()) {
            show_error(errors.join(QLatin1Char('\n')));
            record_event("signup_validation_failed", {{"errors", form::to_json_list(errors)}});
            return;
        }
        write_line("Signup attempt: " + email.toStdString());
        // The repetition stays here, as it equals the password by now.
        emit sign_up_requested(email, password);
    } catch (const std::exception& e) {
        // Keeps exceptions from leaving the slot into Qt's event loop, and shows their text on the
        // page.
        report_failure("Error in handle_signup", e);
        show_error(QStringLiteral("❌ Ошибка регистрации: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace kavri::account
