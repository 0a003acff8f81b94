#pragma once
// The main window. It owns all user-facing state (session, servers,
// connection) and every long-lived collaborator; its operations are split by
// subsystem into shell/, connection/, account/, tariffs/ and update/.

#include "common/json.h"
#include "kavrivpn/account/account_session.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/shell/collaborators.h"
#include "kavrivpn/shell/tab_header.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;
class APIManager;
class GlassPanel;

namespace kavri {
class XrayBackend;
namespace account {
class DashboardTab;
class SignInForm;
class SignUpForm;
}  // namespace account
namespace shell {
class ShutdownSequence;
class TrayIcon;
}  // namespace shell
namespace tariffs {
class TariffsTab;
}  // namespace tariffs
namespace connection {
class ConnectionController;
class ServerCatalogue;
}  // namespace connection
namespace update {
class UpdateCheck;
class UpdateScreen;
}  // namespace update
namespace google {
class GoogleSignIn;
}  // namespace google
}  // namespace kavri

class VPNClient : public QMainWindow {
    Q_OBJECT
public:
    using Collaborators = kavri::shell::Collaborators;

    explicit VPNClient(Collaborators collaborators = Collaborators::system_defaults(), QWidget* parent = nullptr);
    ~VPNClient() override;

    // Tab indices never change; layouts only hide and show them.
    enum TabIndex { SignupTab = 0, LoginTab = 1, ConnectionTab = 2, ServersTab = 3, TariffsTab = 4, DashboardTab = 5 };

    // ---------------------------------------------------------------- shell
    void apply_guest_layout(int current_tab);
    void apply_signed_in_layout(int current_tab);
    // Builds the shared header as the first item of `page_layout`. The
    // sign-out button is always created; `place_button` decides whether it
    // is added to the header.
    TabHeader create_tab_header(QVBoxLayout* page_layout, const QString& title, bool place_button);
    // Gives a page of tabs 2 to 5 its layout (margins 30, 20, 30, 30 and the
    // tab's spacing) and its header; stores the header's welcome label and
    // sign-out button in the tab's fields and connects the button to
    // `on_logout`. Returns the page's layout for the rest of the page.
    QVBoxLayout* lay_out_header_page(QWidget* page, const QString& title, int spacing, bool place_button,
                                     QLabel*& welcome, QPushButton*& logout_button, void (VPNClient::*on_logout)());

    void show_error_message(const QString& message);
    void show_warning_message(const QString& message);
    void show_info_message(const QString& message);

    const Collaborators& collaborators() const { return collaborators_; }

    // The signed-in state: flag, user record, token and the session file.
    kavri::account::AccountSession& session() { return session_; }
    const kavri::account::AccountSession& session() const { return session_; }

    // ------------------------------------------------- shell: tray, shutdown
    // Stops the connection, ends every core and switches the proxy off.
    // Never fails its caller; safe to run any number of times.
    void cleanup();
    // The tray's "Выход": the cleanup operation in place, then the event
    // loop ends.
    void quit_application();

    // ---------------------------------------------------------- connection
    // The connection: selection, state, mode, counter.
    kavri::connection::ConnectionController& connection() { return *connection_; }
    const kavri::connection::ConnectionController& connection() const { return *connection_; }
    // The stray-core sweep, through the engine's process table.
    void kill_existing_xray_processes();
    // The connection's operations, as the tray, the shutdown and the
    // catalogue call them.
    void toggle_connection();
    void start_vpn();
    void stop_vpn();
    void select_server(const kavri::Json& server);

    // ------------------------------------------- connection: server catalogue
    // The server list, its pings and the automatic choice.
    kavri::connection::ServerCatalogue& catalogue() { return *catalogue_; }
    // The reply router's handler of the server list.
    void handle_servers_response(const kavri::Json& reply);

    // ------------------------------------------------------------- account
    // The session's named operations, as the other parts call them
    // (account/session.cpp).
    bool load_session();
    void save_session();
    void show_main_interface();
    void update_login_headers();
    void load_user_info();
    void load_servers();
    void toggle_login_status();
    void toggle_tariffs_login_status();
    void api_logout();
    void handle_logout();


    // Google sign-in: forwards to the part (account/google/).
    void init_google_auth();
    void handle_google_auth_click();
    void on_google_auth_code_received(const QString& code);
    void on_google_auth_error(const QString& message);
    void api_google_signin(const QString& id_token);
    void handle_google_signin_response(const kavri::Json& reply);

    // Dashboard (account/dashboard_window.cpp).
    QWidget* create_dashboard_tab();
    void update_dashboard_cards();
    kavri::account::DashboardTab& dashboard() const { return *dashboard_; }

    // ------------------------------------------------------------- tariffs
    QWidget* create_tariffs_tab();
    kavri::tariffs::TariffsTab& tariffs() const { return *tariffs_; }

    // -------------------------------------------------------------- update
    QString read_current_version();
    void check_for_updates();
    // Builds the version check and its screen and starts the check's timer.
    void setup_update_check();

    // ------------------------------------------------------- state (shell)
    APIManager* api_manager = nullptr;
    QString current_version;
    std::unique_ptr<kavri::XrayBackend> backend;
    kavri::google::GoogleSignIn* google_sign_in = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* dashboard_tab = nullptr;
    QWidget* servers_tab = nullptr;
    QWidget* tariffs_tab = nullptr;
    QWidget* connection_tab = nullptr;

    // ------------------------------------------- header widgets, tabs 2 to 5
    QLabel* connection_login_status = nullptr;
    QPushButton* connection_logout_btn = nullptr;
    QLabel* servers_login_status = nullptr;
    QPushButton* servers_logout_btn = nullptr;
    QLabel* tariffs_login_status = nullptr;
    QPushButton* tariffs_logout_btn = nullptr;
    QLabel* login_status = nullptr;
    QPushButton* logout_btn = nullptr;

    // ------------------------------------------------ state (tariffs)

    // ------------------------------------------------- state (update)

protected:
    // Closing only hides the window to the tray.
    void closeEvent(QCloseEvent* event) override;
    // Lays the window out completely before it is painted.
    void showEvent(QShowEvent* event) override;

private:
    // Construction steps, in the order the constructor runs them.
    void setup_styles();
    void init_ui();
    // Every finished reply of the API client; the body is routed through
    // the one URL-to-route table (account/api_routing.cpp).
    void setup_api_connections();
    void handle_api_response(QNetworkReply* reply);
    // The account replies the router hands on (account/session.cpp).
    void handle_login_response(const kavri::Json& reply);
    void handle_signup_response(const kavri::Json& reply);
    void handle_user_info_response(const kavri::Json& reply);
    void handle_subscription_response(const kavri::Json& reply);
    void clear_session();
    // What the sign-in and sign-up forms ask for (account/sign_in_requests.cpp).
    void api_login(const QString& email, const QString& password);
    void api_signup(const QString& email, const QString& password);
    void handle_forgot_password();
    void handle_switch_to_signup();
    void handle_switch_to_login();
    void setup_shutdown();
    void setup_tray_icon();
    void build_tray_icon();
    // Switches the proxy off; the second exit hook and the protected cleanup
    // run it first.
    void force_disable_proxy();
    // Whatever cleanup is in place at this moment (the tray's quit and the
    // signal handler ask for it when they run, not when they are set up).
    void run_cleanup_operation();
    // The connection and servers pages, following the connection controller
    // and the catalogue; their connect buttons end in
    // select_server_and_redirect.
    QWidget* create_connection_tab();
    QWidget* create_servers_tab();
    // Every row's connect button: select, show the connection tab, connect.
    void select_server_and_redirect(const kavri::Json& server);

    // Builds the two guest pages and connects what they ask for.
    void create_account_forms();
    // What a sign-in reply records: the two events, and the diagnostic line
    // that precedes the error text on failure (nullptr: none).
    struct SignInEvents {
        const char* success;
        const char* failed;
        const char* failure_line;
    };
    // The shared part of the three sign-in replies.
    void accept_sign_in_reply(const kavri::Json& reply, const SignInEvents& events, const std::string& default_error);

    Collaborators collaborators_;
    kavri::account::AccountSession session_;
    kavri::account::SignInForm* sign_in_form_ = nullptr;
    kavri::account::SignUpForm* sign_up_form_ = nullptr;
    kavri::account::DashboardTab* dashboard_ = nullptr;
    kavri::tariffs::TariffsTab* tariffs_ = nullptr;
    kavri::connection::ConnectionController* connection_ = nullptr;
    kavri::connection::ServerCatalogue* catalogue_ = nullptr;
    // The exit hooks, the termination signals and the cleanup operation
    // they run; destroying the window (tests do) disarms them.
    kavri::shell::ShutdownSequence* shutdown_ = nullptr;
    kavri::shell::TrayIcon* tray_ = nullptr;
    kavri::update::UpdateCheck* update_check_ = nullptr;
    kavri::update::UpdateScreen* update_screen_ = nullptr;
};
