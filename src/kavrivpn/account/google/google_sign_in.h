#pragma once
// The window's side of Google sign-in: a click starts an attempt (consent
// page in the browser, loopback listener, worker), the worker's code is
// exchanged for the ID token on the GUI thread, the token goes to the
// service's "google-signin/", and its reply signs the user in. A click while
// an attempt still waits replaces it.

#include "common/json.h"
#include "common/settings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class APIManager;

namespace kavri::account {
class AccountSession;
}
namespace kavri::shell {
class UrlOpener;
}

namespace kavri::google {

class GoogleAuthManager;
class GoogleAuthWorker;
class WaitClock;

class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::seconds wait_timeout{120};
        std::shared_ptr<WaitClock> clock;  // empty: the system clock
        int port = 9089;
    };

    GoogleSignIn(Settings settings, APIManager* api, account::AccountSession& session,
                 std::shared_ptr<shell::UrlOpener> url_opener, Options options, QObject* parent = nullptr);
    ~GoogleSignIn() override;

    void init_google_auth();
    void handle_google_auth_click();
    void on_google_auth_code_received(const QString& code);
    void on_google_auth_error(const QString& message);
    void api_google_signin(const QString& id_token);
    void handle_google_signin_response(const Json& reply);

    // The error dialog's text when the listener can't be bound on `port`.
    static QString port_taken_text(int port);

    GoogleAuthManager* google_auth_manager() const { return manager_.get(); }
    GoogleAuthWorker* google_auth_worker() const { return worker_; }

signals:
    // A failed attempt, in the words the user is shown.
    void error_raised(const QString& message);
    // The service's reply signed the user in through the session; the
    // receivers show the signed-in layout, save the session and greet.
    void signed_in();

private:
    // Stops the waiting attempt's worker; it ends without a signal and is
    // deleted once its thread has finished.
    void retire_worker();

    Settings settings_;
    APIManager* api_;
    account::AccountSession& session_;
    std::shared_ptr<shell::UrlOpener> url_opener_;
    Options options_;
    std::unique_ptr<GoogleAuthManager> manager_;
    GoogleAuthWorker* worker_ = nullptr;
};

}  // namespace kavri::google
