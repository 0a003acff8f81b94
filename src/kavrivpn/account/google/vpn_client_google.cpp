// The window's Google sign-in operations: the part does the work; the window
// lends it the dialogs, its account session and the signed-in layout.

#include "kavrivpn/vpn_client.h"

#include "kavrivpn/account/google/google_sign_in.h"

using kavri::google::GoogleSignIn;

// Builds the sign-in object on the first call and keeps it, so a later call skips the wiring and
// just runs its init_google_auth again. The callbacks capture this window and must not be called
// once it is gone.
void VPNClient::init_google_auth() {
    if (!google_sign_in) {
        GoogleSignIn::Window window;
        window.show_error = [this](const QString& message) { show_error_message(message); };
        // After a sign-in the layout changes first, then the session is saved and the headers are
        // refreshed.
        window.show_signed_in = [this] {
            show_main_interface();
            save_session();
            update_login_headers();
        };
        GoogleSignIn::Options options;
        options.clock = collaborators_.google_wait_clock;
        google_sign_in = new GoogleSignIn(collaborators_.settings, api_manager, session_, collaborators_.url_opener,
                                          std::move(window), std::move(options), this);
    }
    google_sign_in->init_google_auth();
}

// The five forwarders from here on use google_sign_in without a check, so init_google_auth has to
// run before any of them.
void VPNClient::handle_google_auth_click() { google_sign_in->handle_google_auth_click(); }
void VPNClient::on_google_auth_code_received(const QString& code) { google_sign_in->on_google_auth_code_received(code); }
void VPNClient::on_google_auth_error(const QString& message) { google_sign_in->on_google_auth_error(message); }
void VPNClient::api_google_signin(const QString& id_token) { google_sign_in->api_google_signin(id_token); }
void VPNClient::handle_google_signin_response(const kavri::Json& reply) {
    google_sign_in->handle_google_signin_response(reply);
}
