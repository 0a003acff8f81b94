// The window's side of the account: the guest pages, the account controller
// and what the window shows on its signals (layouts, dialogs, forms,
// headers).

#include "kavrivpn/shell/vpn_client.h"

#include "analytics/analytics.h"
#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/dashboard_feed.h"
#include "kavrivpn/account/google/google_sign_in.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/servers_tab.h"
#include "kavrivpn/shell/page_stack.h"
#include "kavrivpn/shell/tab_header.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

using kavri::account::AccountController;
using kavri::analytics::record_event;

// Makes the account controller and connects what the window shows on its signals. It has to run
// before create_account_forms and greet_in, which connect to account_. The connection state is
// read through a lambda, so connection_ must exist when the controller asks, not already here.
void VPNClient::setup_account() {
    account_ = new AccountController(session_, *api_manager_, collaborators_.url_opener,
                                     [this] { return connection_->is_connected(); }, this);
    account_->setObjectName(QStringLiteral("account_controller"));
    connect(account_, &AccountController::signed_in, this, [this] { apply_signed_in_layout(ConnectionTab); });
    // Both forms must exist by the time this signal arrives. Clearing them keeps the e-mail and
    // passwords typed earlier from showing on the guest pages.
    connect(account_, &AccountController::signed_out, this, [this] {
        apply_guest_layout(LoginTab);
        sign_in_form_->clear();
        sign_up_form_->clear();
    });
    connect(account_, &AccountController::sign_in_failed, this, &VPNClient::show_error_message);
    connect(account_, &AccountController::user_data_changed, this, [this] { dashboard_feed_->update_cards(); });
    connect(account_, &AccountController::login_page_requested, this, [this] { tabs_->setCurrentIndex(LoginTab); });
}

// Requires account_, google_sign_in_ and tabs_ to be set: connect with a null receiver makes no
// connection, and the button would then do nothing. Requests go straight from the forms to the
// controller or the Google part; just the page switches pass through the window.
void VPNClient::create_account_forms() {
    using kavri::account::SignInForm;
    using kavri::account::SignUpForm;
    using kavri::google::GoogleSignIn;
    sign_in_form_ = new SignInForm(kavri::shell::page_stack(tabs_));
    connect(sign_in_form_, &SignInForm::sign_in_requested, account_, &AccountController::api_login);
    connect(sign_in_form_, &SignInForm::google_sign_in_requested, google_sign_in_,
            &GoogleSignIn::handle_google_auth_click);
    connect(sign_in_form_, &SignInForm::forgot_password_requested, account_,
            &AccountController::handle_forgot_password);
    connect(sign_in_form_, &SignInForm::sign_up_requested, this, &VPNClient::handle_switch_to_signup);

    sign_up_form_ = new SignUpForm(kavri::shell::page_stack(tabs_));
    connect(sign_up_form_, &SignUpForm::sign_up_requested, account_, &AccountController::api_signup);
    // The same handler as on the sign-in page, so both Google buttons start one common flow.
    connect(sign_up_form_, &SignUpForm::google_sign_in_requested, google_sign_in_,
            &GoogleSignIn::handle_google_auth_click);
    connect(sign_up_form_, &SignUpForm::sign_in_requested, this, &VPNClient::handle_switch_to_login);
}

// Just the page changes; nothing here clears what was typed in either form.
void VPNClient::handle_switch_to_signup() {
    record_event("switch_to_signup_clicked");
    tabs_->setCurrentIndex(SignupTab);
}

void VPNClient::handle_switch_to_login() {
    record_event("switch_to_login_clicked");
    tabs_->setCurrentIndex(LoginTab);
}

// The welcome text may have been announced before this header was made, and the signal alone would
// miss it, so the current text is taken first and later changes follow. With nothing announced
// yet, the label keeps its own text. The label is the receiver, so the connection ends with it.
void VPNClient::greet_in(const TabHeader& header) {
    if (!account_->announced_welcome_text().isEmpty()) header.welcome->setText(account_->announced_welcome_text());
    connect(account_, &AccountController::welcome_text_changed, header.welcome, &QLabel::setText);
}
