#include "kavrivpn/account/google/google_sign_in.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "account/account_replies.h"
#include "account/account_session.h"
#include "kavrivpn/api/api_manager.h"
#include "google/google_auth_manager.h"
#include "kavrivpn/account/google/google_auth_worker.h"
#include "account/reply_router.h"
#include "kavrivpn/kit/url_opener.h"
#include "analytics/failure_report.h"

#include <QUrl>

namespace kavri::google {

using analytics::record_event;
using analytics::record_failure;

QString GoogleSignIn::port_taken_text(int port) {
    return QStringLiteral("Не удалось начать авторизацию Google: порт %1 занят другой программой").arg(port);
}

GoogleSignIn::GoogleSignIn(Settings settings, APIManager* api, account::AccountSession& session,
                           std::shared_ptr<shell::UrlOpener> url_opener, Options options, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      api_(api),
      session_(session),
      url_opener_(std::move(url_opener)),
      options_(std::move(options)) {}

GoogleSignIn::~GoogleSignIn() {
    // Workers are children of this part: each ends at its next look once
    // cancelled, and must have ended before it is destroyed.
    for (GoogleAuthWorker* worker : findChildren<GoogleAuthWorker*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The search covers retired workers still waiting for deletion, which worker_ no longer
        // points to. Disconnecting first keeps signals emitted from now on away from an object
        // being destroyed.
        worker->disconnect(this);
        worker->cancel();
        worker->wait();
    }
    // Reset after the loop because the workers hold a plain pointer to the manager. This also
    // stops and joins the listener thread.
    manager_.reset();
}

void GoogleSignIn::init_google_auth() {
    try {
        GoogleAuthManager::Options options;
        options.icon_script_url = settings_.icon_script_url;
        options.clock = options_.clock;
        manager_ = std::make_unique<GoogleAuthManager>(GoogleClientConfig::from_settings(settings_), std::move(options));
        write_line("Google Auth Manager initialized");
    } catch (const std::exception& e) {
        // A null manager marks sign-in as unavailable, and the next click tries to build it again.
        manager_.reset();
        report_failure("Failed to initialize Google Auth", e);
    }
}

// Returns without waiting for the thread, so the GUI doesn't stall for a poll interval; the old
// worker deletes itself later.
void GoogleSignIn::retire_worker() {
    GoogleAuthWorker* old = worker_;
    worker_ = nullptr;
    if (!old) return;
    old->disconnect(this);
    old->cancel();
    // QThread::finished is named in full because the worker's own finished(code) signal hides it.
    connect(old, &QThread::finished, old, &QObject::deleteLater);
    // Covers a thread that ended before the connection was made and so won't trigger it. If both
    // paths fire, the second deleteLater() has no further effect.
    if (old->isFinished() || !old->isRunning()) old->deleteLater();
}

void GoogleSignIn::handle_google_auth_click() {
    try {
        if (!manager_) init_google_auth();
        if (!manager_) throw std::runtime_error("Google sign-in is not available");
        // One attempt at a time: the waiting one is stopped first, so its
        // listener frees the port and its code can't be delivered twice.
        retire_worker();
        const std::optional<std::string> url = manager_->start_auth_flow_with_callback(options_.port);
        if (!url) {
            emit error_raised(QStringLiteral("Не удалось начать авторизацию Google"));
            record_event("google_auth_url_generation_failed");
            return;
        }
        if (manager_->listener_failed()) {
            // Google's redirect would reach the program that holds the port:
            // the consent page isn't opened, and the user hears of it now.
            emit error_raised(port_taken_text(options_.port));
            return;
        }
        if (url_opener_) url_opener_->open(QUrl(QString::fromStdString(*url), QUrl::StrictMode));
        worker_ = new GoogleAuthWorker(manager_.get(), options_.wait_timeout, this);
        connect(worker_, &GoogleAuthWorker::finished, this, &GoogleSignIn::on_google_auth_code_received,
                Qt::QueuedConnection);
        connect(worker_, &GoogleAuthWorker::error, this, &GoogleSignIn::on_google_auth_error, Qt::QueuedConnection);
        worker_->start();
    } catch (const std::exception& e) {
        report_failure("Google auth error", e);
        emit error_raised(QStringLiteral("Ошибка Google авторизации: ") + QString::fromUtf8(e.what()));
    }
}

void GoogleSignIn::on_google_auth_code_received(const QString& code) {
    try {
        if (!manager_) throw std::runtime_error("Google sign-in is not available");
        // Blocks the GUI thread for at most the token request's time-outs.
        const std::optional<std::string> id_token = manager_->exchange_code_for_token(code.toStdString());
        if (id_token) {
            api_google_signin(QString::fromStdString(*id_token));
            record_event("google_auth_token_processed");
        } else {
            emit error_raised(QStringLiteral("Не удалось получить токен авторизации"));
            record_event("google_auth_token_failed");
        }
    } catch (const std::exception& e) {
        emit error_raised(QStringLiteral("Ошибка при обмене токена: ") + QString::fromUtf8(e.what()));
        record_failure(e);
    }
}

void GoogleSignIn::on_google_auth_error(const QString& message) {
    emit error_raised(message);
    record_event("google_auth_worker_error_message", {{"error_message", message.toStdString()}});
}

void GoogleSignIn::api_google_signin(const QString& id_token) {
    try {
        Json data = Json::object();
        data["id_token"] = id_token.toStdString();
        api_->make_request(QStringLiteral("google-signin/"), QStringLiteral("POST"), data);
        record_event("google_signin_api_requested");
    } catch (const std::exception& e) {
        report_failure("Error sending Google token", e);
        emit error_raised(QStringLiteral("Ошибка связи с сервером: ") + QString::fromUtf8(e.what()));
    }
}

void GoogleSignIn::handle_google_signin_response(const Json& reply) {
    write_line("Google signin response: " + account::printable_reply(reply));
    // Read whole first: a reply of the wrong shape changes nothing (the
    // router reports it).
    const account::SignInReply parsed = account::read_sign_in_reply(reply, "Ошибка Google авторизации");
    if (parsed.token) {
        // The token (through set_token), the flag and the record.
        session_.sign_in(*parsed.token, parsed.user);
        const Json email = account::member_or_unknown(session_.user_data(), "email");
        write_line("✅ Google login successful: " + (email.is_string() ? email.get<std::string>() : email.dump()));
        emit signed_in();
        record_event("google_signin_success", {{"email", email},
                                               {"user_id", account::member_or_unknown(session_.user_data(), "unique_id")}});
        return;
    }
    write_line("❌ Google signin failed: " + parsed.error);
    emit error_raised(QString::fromStdString(parsed.error));
    record_event("google_signin_failed", {{"error", parsed.error}});
}

}  // namespace kavri::google
