// The window's Google sign-in: the part does the work and signs in through
// the session; the window shows its errors and, once signed in, the
// signed-in layout through the account controller.

#include "kavrivpn/window/vpn_client.h"

#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/account/google/google_sign_in.h"

using kavri::google::GoogleSignIn;

void VPNClient::init_google_auth() {
    if (!google_sign_in_) {
        GoogleSignIn::Options options;
        options.clock = collaborators_.google_wait_clock;
        google_sign_in_ = new GoogleSignIn(collaborators_.settings, api_manager_, session_, collaborators_.url_opener,
                                           std::move(options), this);
        google_sign_in_->setObjectName(QStringLiteral("google_sign_in"));
        connect(google_sign_in_, &GoogleSignIn::error_raised, this, &VPNClient::show_error_message);
        // The account controller exists by the time a reply can sign in.
        connect(google_sign_in_, &GoogleSignIn::signed_in, this, [this] {
            account_->show_main_interface();
            account_->save_session();
            account_->update_login_headers();
        });
    }
    google_sign_in_->init_google_auth();
}
