// The requests that the sign-in and sign-up forms ask the window for.

#include "kavrivpn/vpn_client.h"
#include "kavrivpn/shell/page_stack.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/account/api_manager.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "kavrivpn/failure_report.h"

#include <QTabWidget>
#include <QUrl>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;

// Slot for the form's sign_in_requested, which has already checked that both values are filled. It
// starts the request and returns nothing, so whether the login succeeds isn't known here.
void VPNClient::api_login(const QString& email, const QString& password) {
    kavri::run_reporting_failure("Error in api_login", [&] {
        Json body = Json::object();
        body["email"] = email.toStdString();
        // The password goes into the request body alone; the line and the event below carry just
        // the e-mail.
        body["password"] = password.toStdString();
        write_line("Attempting login for: " + email.toStdString());
        record_event("api_login_request", {{"email", email.toStdString()}});
        api_manager->make_request(QStringLiteral("app/login/"), QStringLiteral("POST"), body);
    });
}

// The counterpart for sign-up. The repeated password doesn't reach it: SignUpForm::submit has
// compared the two before emitting.
void VPNClient::api_signup(const QString& email, const QString& password) {
    kavri::run_reporting_failure("Error in api_signup", [&] {
        Json body = Json::object();
        body["email"] = email.toStdString();
        body["password"] = password.toStdString();
        record_event("api_signup_request", {{"email", email.toStdString()}});
        api_manager->make_request(QStringLiteral("app/signup/"), QStringLiteral("POST"), body);
    });
}

void VPNClient::handle_forgot_password() {
    // The path brings its own slash, so a base_url that ends in one would give two.
    collaborators().url_opener->open(QUrl(api_manager->base_url + QStringLiteral("/password-reset/")));
}

void VPNClient::handle_switch_to_signup() {
    record_event("switch_to_signup_clicked");
    tabs->setCurrentIndex(SignupTab);
}

void VPNClient::handle_switch_to_login() {
    record_event("switch_to_login_clicked");
    tabs->setCurrentIndex(LoginTab);
}

// Needs tabs to exist, and must run before handle_logout can, because that clears both forms
// without a null test. The forms get the page stack as parent, and Qt deletes children with their
// parent.
void VPNClient::create_account_forms() {
    using kavri::account::SignInForm;
    using kavri::account::SignUpForm;
    sign_in_form_ = new SignInForm(kavri::shell::page_stack(tabs));
    connect(sign_in_form_, &SignInForm::sign_in_requested, this, &VPNClient::api_login);
    connect(sign_in_form_, &SignInForm::google_sign_in_requested, this, &VPNClient::handle_google_auth_click);
    connect(sign_in_form_, &SignInForm::forgot_password_requested, this, &VPNClient::handle_forgot_password);
    connect(sign_in_form_, &SignInForm::sign_up_requested, this, &VPNClient::handle_switch_to_signup);

    sign_up_form_ = new SignUpForm(kavri::shell::page_stack(tabs));
    connect(sign_up_form_, &SignUpForm::sign_up_requested, this, &VPNClient::api_signup);
    connect(sign_up_form_, &SignUpForm::google_sign_in_requested, this, &VPNClient::handle_google_auth_click);
    // On this form sign_in_requested carries no values and means a change of page; the signal of
    // the same name on SignInForm asks for a login request.
    connect(sign_up_form_, &SignUpForm::sign_in_requested, this, &VPNClient::handle_switch_to_login);
}
