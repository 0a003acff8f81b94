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
#include <functional>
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
    // What the part asks of the window it serves.
    struct Window {
        std::function<void(const QString& message)> show_error;  // the error dialog
        // The signed-in layout, the saved session and the headers' texts.
        std::function<void()> show_signed_in;
    };
    struct Options {
        std::chrono::seconds wait_timeout{120};
        std::shared_ptr<WaitClock> clock;  // empty: the system clock
        int port = 9089;
    };

    GoogleSignIn(Settings settings, APIManager* api, account::AccountSession& session,
                 std::shared_ptr<shell::UrlOpener> url_opener, Window window, Options options,
                 QObject* parent = nullptr);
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

private:
    // Stops the waiting attempt's worker; it ends without a signal and is
    // deleted once its thread has finished.
    void retire_worker();

    Settings settings_;
    APIManager* api_;
    account::AccountSession& session_;
    std::shared_ptr<shell::UrlOpener> url_opener_;
    Window window_;
    Options options_;
    std::unique_ptr<GoogleAuthManager> manager_;
    GoogleAuthWorker* worker_ = nullptr;
};

}  // namespace kavri::google
