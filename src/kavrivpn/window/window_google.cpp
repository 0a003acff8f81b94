// The window's Google sign-in: the part does the work; the window lends it
// the dialogs, the account session and the signed-in layout.

#include "kavrivpn/window/vpn_client.h"

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/google/google_sign_in.h"

using kavri::google::GoogleSignIn;

void VPNClient::init_google_auth() {
    if (!google_sign_in_) {
        GoogleSignIn::Window window;
        window.show_error = [this](const QString& message) { show_error_message(message); };
        window.show_signed_in = [this] {
            account_->show_main_interface();
            account_->save_session();
            account_->update_login_headers();
        };
        GoogleSignIn::Options options;
        options.clock = collaborators_.google_wait_clock;
        google_sign_in_ = new GoogleSignIn(collaborators_.settings, api_manager_, session_, collaborators_.url_opener,
                                           std::move(window), std::move(options), this);
        google_sign_in_->setObjectName(QStringLiteral("google_sign_in"));
    }
    google_sign_in_->init_google_auth();
}
