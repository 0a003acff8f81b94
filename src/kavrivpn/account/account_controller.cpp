#include "kavrivpn/account/account_controller.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "account/account_replies.h"
#include "account/account_session.h"
#include "kavrivpn/api/api_manager.h"
#include "account/reply_router.h"
#include "analytics/failure_report.h"
#include "kavrivpn/kit/url_opener.h"

#include <QUrl>

namespace kavri::account {
namespace {

using analytics::record_event;

QString qstr(const std::string& s) { return QString::fromStdString(s); }

Json credentials(const QString& email, const QString& password) {
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    return body;
}

}  // namespace

AccountController::AccountController(AccountSession& session, APIManager& api,
                                     std::shared_ptr<shell::UrlOpener> url_opener, ConnectionState is_connected,
                                     QObject* parent)
    : QObject(parent),
      session_(session),
      api_(api),
      url_opener_(std::move(url_opener)),
      is_connected_(std::move(is_connected)) {}

void AccountController::api_login(const QString& email, const QString& password) {
    run_reporting_failure("Error in api_login", [&] {
        const Json body = credentials(email, password);
        write_line("Attempting login for: " + email.toStdString());
        record_event("api_login_request", {{"email", email.toStdString()}});
        api_.make_request(QStringLiteral("app/login/"), QStringLiteral("POST"), body);
    });
}

void AccountController::api_signup(const QString& email, const QString& password) {
    run_reporting_failure("Error in api_signup", [&] {
        const Json body = credentials(email, password);
        record_event("api_signup_request", {{"email", email.toStdString()}});
        api_.make_request(QStringLiteral("app/signup/"), QStringLiteral("POST"), body);
    });
}

void AccountController::handle_forgot_password() {
    url_opener_->open(QUrl(api_.base_url + QStringLiteral("/password-reset/")));
}

void AccountController::accept_sign_in_reply(const Json& reply, const SignInEvents& events,
                                             const std::string& default_error) {
    // Read whole first: a reply of the wrong shape changes nothing.
    const SignInReply parsed = read_sign_in_reply(reply, default_error);
    // The session is signed in first so that show_main_interface passes its login check and its
    // requests carry the token. Those requests have not been answered when the session is saved,
    // so the file gets the record from this reply.
    if (parsed.token) {
        session_.sign_in(*parsed.token, parsed.user);
        show_main_interface();
        save_session();
        const Json& user = session_.user_data();
        record_event(events.success, {{"email", member_or_unknown(user, "email")},
                                      {"user_id", member_or_unknown(user, "unique_id")}});
        return;
    }
    // Sign-up passes nullptr here, and adding a null pointer to a string would be undefined
    // behaviour.
    if (events.failure_line) write_line(events.failure_line + parsed.error);
    emit sign_in_failed(qstr(parsed.error));
    record_event(events.failed, {{"error", parsed.error}});
}

void AccountController::handle_login_response(const Json& reply) {
    accept_sign_in_reply(reply, {"login_success", "login_failed", "Login failed: "}, "Ошибка входа");
}

void AccountController::handle_signup_response(const Json& reply) {
    accept_sign_in_reply(reply, {"signup_success", "signup_failed", nullptr}, "Ошибка регистрации");
}

void AccountController::handle_user_info_response(const Json& reply) {
    write_line("User info received: " + printable_reply(reply));
    // Throws on a reply that is not an object, and then no signal goes out.
    session_.merge_user_info(reply);
    emit user_data_changed();
}

void AccountController::handle_subscription_response(const Json& reply) {
    if (const auto link = read_subscription_link(reply)) {
        session_.set_subscription_link(*link);
        write_line("Subscription link saved safely");
    }
    emit user_data_changed();
}

// signed_in goes first so that directly connected slots have switched the layout before the
// welcome text arrives. It is emitted whatever the login state; only the loading requests depend
// on that.
void AccountController::show_main_interface() {
    emit signed_in();
    update_login_headers();
    if (session_.is_logged_in()) {
        load_user_info();
        load_servers();
    }
}

void AccountController::update_login_headers() {
    // Stored before the signal, so a slot that reads announced_welcome_text() gets the new text.
    announced_welcome_text_ = qstr(welcome_text(session_.user_data()));
    emit welcome_text_changed(announced_welcome_text_);
}

void AccountController::load_user_info() {
    run_reporting_failure("Error loading user info", [&] {
        api_.make_request(QStringLiteral("user-info/"));
        api_.make_request(QStringLiteral("app/subscription-link/"));
    });
}

void AccountController::load_servers() {
    run_reporting_failure("Error loading servers", [&] {
        if (session_.is_logged_in()) api_.make_request(QStringLiteral("vpn-servers/"));
    });
}

void AccountController::save_session() { session_.save(); }

bool AccountController::load_session() {
    // The callback runs inside load, once the stored token is in place and only for a usable
    // session; otherwise nothing is emitted.
    return session_.load([this] {
        // The restored window asks for the user, the link and the servers
        // once it is built: the network can get ready while it is.
        api_.prepare_network();
        show_main_interface();
    });
}

void AccountController::toggle_login_status() {
    if (session_.is_logged_in()) {
        record_event("logout_button_clicked");
        api_logout();
    } else {
        record_event("login_button_clicked_from_dashboard");
        emit login_page_requested();
    }
}

void AccountController::toggle_tariffs_login_status() {
    record_event("tariffs_logout_clicked");
    toggle_login_status();
}

void AccountController::api_logout() {
    // Makes a repeated call harmless: once signed out, it sends no request and emits no second
    // signed_out.
    if (!session_.is_logged_in()) return;
    record_event("api_logout_request");
    run_reporting_failure("Error during logout API call", [&] {
        // Sent while the session still has its token; after handle_logout the request would go out
        // without Authorization. The returned reply is not looked at, so a request that could not
        // be started does not keep the user signed in.
        api_.make_request(QStringLiteral("app/logout/"), QStringLiteral("POST"));
    });
    handle_logout();
}

void AccountController::handle_logout() {
    // A running connection is left as it is: signing out only ends the
    // account session.
    record_event("logout_completed", {{"was_connected", is_connected_()}});
    session_.sign_out();
    session_.clear();
    // Emitted last, so slots find the session signed out, the record empty and the clearing of the
    // file already attempted.
    emit signed_out();
}

}  // namespace kavri::account
