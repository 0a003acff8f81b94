// The window's side of the account: the guest pages (built on first use),
// the account controller and what the window shows on its signals (layouts,
// dialogs, forms, headers).

#include "kavrivpn/window/vpn_client.h"

#include "analytics/analytics.h"
#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/dashboard_feed.h"
#include "kavrivpn/account/google/google_sign_in.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/servers_tab.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/page_stack.h"
#include "kavrivpn/kit/tab_header.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

using kavri::account::AccountController;
using kavri::analytics::record_event;

// Creates the account controller and turns its signals into what the window shows, and sets up the
// slots that build the sign-in and sign-up forms. A form's requests go to the controller or to the
// Google sign-in, and the controller's signals come back here to switch layouts, clear forms or
// raise a dialog. The handlers read the window's members when a signal arrives, so the page slots
// and the dashboard feed may be created after this method but before the first such signal.
// api_manager_ is dereferenced at once and must already be set.
void VPNClient::setup_account() {
    account_ = new AccountController(session_, *api_manager_, collaborators_.url_opener,
                                     [this] { return connection_->is_connected(); }, this);
    account_->setObjectName(QStringLiteral("account_controller"));
    connect(account_, &AccountController::signed_in, this, [this] { apply_signed_in_layout(ConnectionTab); });
    // The guest layout comes first, then the forms are emptied so that the next user does not find
    // the previous entries. built_page_as gives null for a form that was never built, so signing
    // out does not build one just to clear it.
    connect(account_, &AccountController::signed_out, this, [this] {
        apply_guest_layout(LoginTab);
        // A form not built yet is empty already.
        if (auto* form = sign_in_page_->built_page_as<kavri::account::SignInForm>()) form->clear();
        if (auto* form = sign_up_page_->built_page_as<kavri::account::SignUpForm>()) form->clear();
    });
    connect(account_, &AccountController::sign_in_failed, this, &VPNClient::show_error_message);
    // dashboard_feed_ is still null here, because create_dashboard_tab connects the feed to
    // account_ and so has to run later. The lambda looks the pointer up at signal time, which a
    // direct connect to the feed could not do.
    connect(account_, &AccountController::user_data_changed, this, [this] { dashboard_feed_->update_cards(); });
    connect(account_, &AccountController::login_page_requested, this, [this] { tabs_->setCurrentIndex(LoginTab); });
}

void VPNClient::create_account_forms() {
    using kavri::account::SignInForm;
    using kavri::account::SignUpForm;
    using kavri::google::GoogleSignIn;
    using kavri::shell::PageSlot;
    sign_in_page_ = new PageSlot(
        [this](QWidget* slot) {
            auto* form = new SignInForm(slot);
            // The builder runs when the page is first needed and reads account_ and
            // google_sign_in_ at that moment. Both must be set by then, since connect with a null
            // receiver makes no connection and the form's buttons would do nothing.
            connect(form, &SignInForm::sign_in_requested, account_, &AccountController::api_login);
            connect(form, &SignInForm::google_sign_in_requested, google_sign_in_,
                    &GoogleSignIn::handle_google_auth_click);
            connect(form, &SignInForm::forgot_password_requested, account_, &AccountController::handle_forgot_password);
            connect(form, &SignInForm::sign_up_requested, this, &VPNClient::handle_switch_to_signup);
            return form;
        },
        kavri::shell::page_stack(tabs_));
    sign_in_page_->setObjectName(QStringLiteral("login_tab_slot"));

    // The first page of the tabs, made current by adding it: a restored
    // start hides it again before the window is shown, and never builds it.
    sign_up_page_ = new PageSlot(
        [this](QWidget* slot) {
            auto* form = new SignUpForm(slot);
            connect(form, &SignUpForm::sign_up_requested, account_, &AccountController::api_signup);
            connect(form, &SignUpForm::google_sign_in_requested, google_sign_in_,
                    &GoogleSignIn::handle_google_auth_click);
            connect(form, &SignUpForm::sign_in_requested, this, &VPNClient::handle_switch_to_login);
            return form;
        },
        kavri::shell::page_stack(tabs_), PageSlot::Build::WhenOnScreen);
    sign_up_page_->setObjectName(QStringLiteral("signup_tab_slot"));
}

void VPNClient::handle_switch_to_signup() {
    // Records the press of the form's link only; other ways of changing tabs, such as
    // login_page_requested for the sign-in tab, do not pass through these two handlers.
    record_event("switch_to_signup_clicked");
    tabs_->setCurrentIndex(SignupTab);
}

void VPNClient::handle_switch_to_login() {
    record_event("switch_to_login_clicked");
    tabs_->setCurrentIndex(LoginTab);
}

void VPNClient::greet_in(const TabHeader& header) {
    // The signal reports later changes only, so a header built after a greeting has to fetch the
    // current text itself. While no greeting has been announced, the label keeps the text it was
    // built with.
    if (!account_->announced_welcome_text().isEmpty()) header.welcome->setText(account_->announced_welcome_text());
    connect(account_, &AccountController::welcome_text_changed, header.welcome, &QLabel::setText);
}
