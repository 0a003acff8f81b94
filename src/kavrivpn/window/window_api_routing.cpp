// Routing of the service API's replies: every finished reply of the window's
// APIManager arrives here once.

#include "kavrivpn/window/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/account/google/google_sign_in.h"
#include "account/reply_router.h"
#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/account/sign_up_form.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "analytics/failure_report.h"
#include "kavrivpn/kit/page_slot.h"

#include <QNetworkReply>
#include <QNetworkRequest>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;

// Takes each finished reply of the API client, sends a good body to the part that handles its URL,
// and logs and records a failed one. A reply counts as good when it has no network error and is
// within the size limit. Rejected sign-in and sign-up requests also show a message in their own
// form. Payment replies are left alone, and the others are released here once handled, whatever
// the outcome.
void VPNClient::setup_api_connections() {
    // UniqueConnection keeps a repeated call from connecting the slot twice. With two connections
    // each reply would be handled twice, and the second pass would find its body already read.
    connect(api_manager_, &APIManager::finished, this, &VPNClient::handle_api_response,
            Qt::UniqueConnection);
}

void VPNClient::handle_api_response(QNetworkReply* reply) {
    if (!reply) return;
    const std::string url = reply->url().toString().toStdString();
    // The payment reply belongs to its own handler, which reads and releases it.
    if (kavri::account::is_payment_url(url)) return;

    // An exception from a handler must not escape into Qt's signal delivery. Catching it here also
    // lets control reach the deleteLater at the end.
    try {
        // A reply past the size bound is a failed request, read or not.
        const bool oversized = reply->error() == QNetworkReply::NoError && !api_manager_->within_limits(reply);
        // The size is checked only when there is no network error, so a failed reply keeps its own
        // error text. An oversized reply with status 200 takes the else branch as "Reply too
        // large" and, as 200 is neither 400 nor 401, shows nothing in a form.
        if (reply->error() == QNetworkReply::NoError && !oversized) {
            kavri::account::ReplyHandlers handlers;
            handlers.login = [this](const Json& r) { account_->handle_login_response(r); };
            handlers.signup = [this](const Json& r) { account_->handle_signup_response(r); };
            handlers.user_info = [this](const Json& r) { account_->handle_user_info_response(r); };
            handlers.subscription_link = [this](const Json& r) { account_->handle_subscription_response(r); };
            handlers.servers = [this](const Json& r) { catalogue_->handle_servers_response(r); };
            handlers.logout = [this] { account_->handle_logout(); };
            handlers.google_signin = [this](const Json& r) { google_sign_in_->handle_google_signin_response(r); };
            // dispatch_reply gets a view into this array, not a copy, so body has to stay alive
            // and unchanged until the call returns.
            const QByteArray body = reply->readAll();
            kavri::account::dispatch_reply(url, std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                           handlers);
        } else {
            // The body of an error reply is never read.
            const std::string error =
                oversized ? std::string("Reply too large") : reply->errorString().toStdString();
            // The attribute is invalid when no HTTP answer came, for example when the host was not
            // found. The status is then null, is logged as "None" and becomes code 0 below, which
            // matches no form message.
            const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const Json status = status_attr.isValid() ? Json(status_attr.toInt()) : Json();
            write_line("API Error: " + error + ", Status: " + (status.is_null() ? std::string("None") : status.dump()));
            record_event("api_response_error", {{"error", error}, {"status_code", status}, {"url", url}});

            const int code = status.is_null() ? 0 : status.get<int>();
            const auto route = kavri::account::route_for_url(url);
            // Only 400 and 401 are treated as the user's input being refused. A 500 on the login
            // URL is logged and recorded but leaves the form as it is, and so does a 401 on a URL
            // with no route or with a route other than these two.
            if ((code == 400 || code == 401) && route) {
                if (*route == kavri::account::ReplyRoute::Login) {
                    // Shown in the sign-in page even if nobody opened it yet.
                    sign_in_page_->page_as<kavri::account::SignInForm>().show_error(
                        QStringLiteral("Неверный email или пароль"));
                    record_event("login_api_error", {{"status_code", code}, {"error", "invalid_credentials"}});
                } else if (*route == kavri::account::ReplyRoute::Signup) {
                    sign_up_page_->page_as<kavri::account::SignUpForm>().show_error(
                        QStringLiteral("Ошибка регистрации. Проверьте данные"));
                    record_event("signup_api_error", {{"status_code", code}, {"error", "registration_failed"}});
                }
            }
        }
    } catch (const std::exception& e) {
        kavri::report_failure("Unexpected error in API response", e);
    } catch (...) {
        kavri::report_unknown_failure("Unexpected error in API response");
    }
    // Deletion waits for the event loop because the reply's finished signal is still being
    // delivered. Success, error and caught exceptions all end here; the two early returns do not.
    reply->deleteLater();
}
