#pragma once
// The account side of the window: what the sign-in and sign-up forms ask
// for, the service's account replies, the stored session, the loading after
// sign-in, the welcome text of the headers and sign-out. It never touches a
// widget: the window follows its signals (layouts, dialogs, forms, headers).

#include "common/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class APIManager;

namespace kavri::shell {
class UrlOpener;
}

namespace kavri::account {

class AccountSession;

class AccountController : public QObject {
    Q_OBJECT
public:
    // Whether a connection is up when the user signs out (for the event).
    using ConnectionState = std::function<bool()>;

    // `session` and `api` outlive the controller.
    AccountController(AccountSession& session, APIManager& api, std::shared_ptr<shell::UrlOpener> url_opener,
                      ConnectionState is_connected, QObject* parent = nullptr);

    // ------------------------------------------ what the forms ask for
    void api_login(const QString& email, const QString& password);
    void api_signup(const QString& email, const QString& password);
    // Opens the service's password-reset page in the browser.
    void handle_forgot_password();

    // -------------------------------- the replies the router hands on
    void handle_login_response(const Json& reply);
    void handle_signup_response(const Json& reply);
    void handle_user_info_response(const Json& reply);
    void handle_subscription_response(const Json& reply);

    // ------------------------------------------------- signed in
    // The signed-in layout (signed_in), the headers' texts and, when signed
    // in, the requests for the user record, the link and the servers.
    void show_main_interface();
    // Announces the welcome text of the current user record.
    void update_login_headers();
    // The text announced last; empty before the first (a header keeps its
    // own greeting until then).
    const QString& announced_welcome_text() const { return announced_welcome_text_; }
    void load_user_info();
    void load_servers();

    // ----------------------------------------------- session file
    void save_session();
    // Restores a stored session and shows the signed-in layout; false when
    // there is none to restore.
    bool load_session();

    // -------------------------------------------------- sign-out
    // A header's sign-out button: signs out when signed in, otherwise asks
    // for the sign-in page.
    void toggle_login_status();
    // The plans tab's button: its own event, then the same as above.
    void toggle_tariffs_login_status();
    // Tells the service, then signs out here whatever the service answers.
    void api_logout();
    // Ends the account session; a running connection is left as it is.
    void handle_logout();

signals:
    // The user is signed in: the signed-in layout is due (connection tab).
    void signed_in();
    // The session ended: the guest layout (sign-in tab) and empty forms.
    void signed_out();
    // A sign-in or sign-up reply without a token: the text for the dialog.
    void sign_in_failed(const QString& error);
    // The text every tab header greets the user with.
    void welcome_text_changed(const QString& text);
    // The user record or the link changed: the dashboard's cards are due.
    void user_data_changed();
    // A sign-out button pressed while signed out.
    void login_page_requested();

private:
    // What a sign-in reply records: the two events, and the diagnostic line
    // that precedes the error text on failure (nullptr: none).
    struct SignInEvents {
        const char* success;
        const char* failed;
        const char* failure_line;
    };
    // The shared part of the sign-in and sign-up replies.
    void accept_sign_in_reply(const Json& reply, const SignInEvents& events, const std::string& default_error);

    AccountSession& session_;
    APIManager& api_;
    std::shared_ptr<shell::UrlOpener> url_opener_;
    ConnectionState is_connected_;
    QString announced_welcome_text_;
};

}  // namespace kavri::account
