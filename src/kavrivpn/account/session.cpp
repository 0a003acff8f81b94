// The account session of the window: sign-in results, the stored session,
// the loading requests after sign-in, the welcome texts and sign-out.

#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/account/account_replies.h"
#include "kavrivpn/account/api_manager.h"
#include "kavrivpn/account/reply_router.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "kavrivpn/failure_report.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Shared end of the login and sign-up replies: a token in the parsed reply means success, no token
// means failure. The two callers differ just in event names, the log prefix and the fallback error
// text.
void VPNClient::accept_sign_in_reply(const Json& reply, const SignInEvents& events, const std::string& default_error) {
    // Read whole first: a reply of the wrong shape changes nothing.
    const kavri::account::SignInReply parsed = kavri::account::read_sign_in_reply(reply, default_error);
    if (parsed.token) {
        // The session must be filled first, because show_main_interface reads it: the headers take
        // their text from user_data, and the loading requests are skipped unless is_logged_in is
        // already true.
        session_.sign_in(*parsed.token, parsed.user);
        show_main_interface();
        save_session();
        const Json& user = session_.user_data();
        record_event(events.success, {{"email", kavri::account::member_or_unknown(user, "email")},
                                      {"user_id", kavri::account::member_or_unknown(user, "unique_id")}});
        return;
    }
    // Sign-up passes nullptr as the prefix and so writes no line; without the test a null pointer
    // would be added to a string.
    if (events.failure_line) write_line(events.failure_line + parsed.error);
    show_error_message(qstr(parsed.error));
    record_event(events.failed, {{"error", parsed.error}});
}

void VPNClient::handle_login_response(const Json& reply) {
    accept_sign_in_reply(reply, {"login_success", "login_failed", "Login failed: "}, "Ошибка входа");
}

void VPNClient::handle_signup_response(const Json& reply) {
    accept_sign_in_reply(reply, {"signup_success", "signup_failed", nullptr}, "Ошибка регистрации");
}

void VPNClient::handle_user_info_response(const Json& reply) {
    write_line("User info received: " + kavri::account::printable_reply(reply));
    // Merged before the cards are refreshed, so that update_dashboard_cards finds the new record
    // in the session.
    session_.merge_user_info(reply);
    update_dashboard_cards();
}

// A reply without a link keeps whatever link the session already has, and the cards are refreshed
// either way. The line written on success leaves the link itself out.
void VPNClient::handle_subscription_response(const Json& reply) {
    if (const auto link = kavri::account::read_subscription_link(reply)) {
        session_.set_subscription_link(*link);
        write_line("Subscription link saved safely");
    }
    update_dashboard_cards();
}

// Runs after a fresh sign-in and also as the callback of load_session, so a restored session gets
// the same layout and the same loading requests.
void VPNClient::show_main_interface() {
    apply_signed_in_layout(ConnectionTab);
    update_login_headers();
    if (session_.is_logged_in()) {
        load_user_info();
        load_servers();
    }
}

void VPNClient::update_login_headers() {
    const QString text = qstr(kavri::account::welcome_text(session_.user_data()));
    for (QLabel* label : {login_status, servers_login_status, tariffs_login_status, connection_login_status}) {
        // A label may be null here, so each is tested and the others still get their text.
        if (label) label->setText(text);
    }
    if (logout_btn) logout_btn->setText(QStringLiteral("Выйти"));
}

void VPNClient::load_user_info() {
    kavri::run_reporting_failure("Error loading user info", [&] {
        // Both requests share one guarded block: if making the first throws, the second is not
        // made.
        api_manager->make_request(QStringLiteral("user-info/"));
        api_manager->make_request(QStringLiteral("app/subscription-link/"));
    });
}

void VPNClient::load_servers() {
    kavri::run_reporting_failure("Error loading servers", [&] {
        if (session_.is_logged_in()) api_manager->make_request(QStringLiteral("vpn-servers/"));
    });
}

void VPNClient::save_session() { session_.save(); }

bool VPNClient::load_session() { return session_.load([this] { show_main_interface(); }); }

void VPNClient::clear_session() { session_.clear(); }

void VPNClient::toggle_login_status() {
    if (session_.is_logged_in()) {
        record_event("logout_button_clicked");
        api_logout();
    } else {
        record_event("login_button_clicked_from_dashboard");
        tabs->setCurrentIndex(LoginTab);
    }
}

void VPNClient::toggle_tariffs_login_status() {
    record_event("tariffs_logout_clicked");
    toggle_login_status();
}

void VPNClient::api_logout() {
    // A repeated call after sign-out ends here, so it sends no second request and records no
    // second event.
    if (!session_.is_logged_in()) return;
    record_event("api_logout_request");
    // The request is made while the session is still signed in. Nothing looks at its result:
    // handle_logout follows and ends the local session without knowing what the service answered.
    kavri::run_reporting_failure("Error during logout API call", [&] {
        api_manager->make_request(QStringLiteral("app/logout/"), QStringLiteral("POST"));
    });
    handle_logout();
}

void VPNClient::handle_logout() {
    // A running connection is left as it is: signing out only ends the
    // account session.
    record_event("logout_completed", {{"was_connected", connection_->is_connected()}});
    session_.sign_out();
    clear_session();
    apply_guest_layout(LoginTab);
    // Emptied so that the e-mail and password typed earlier don't stay on the sign-in page that
    // has just been opened.
    sign_in_form_->clear();
    sign_up_form_->clear();
}
