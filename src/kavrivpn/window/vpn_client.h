#pragma once
// The main window: it owns the parts (session, account, connection,
// catalogue, the pages, tray, shutdown, version check), wires their signals
// and keeps the named operations the tray and the shutdown call as one-line
// forwards. Its members and wiring live in window/, one file per subsystem
// (window_connection.cpp, window_account.cpp, ...).

#include "common/json.h"
#include "account/account_session.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/window/collaborators.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QCloseEvent;
class QHideEvent;
class QShowEvent;
class QNetworkReply;
class QTabWidget;
class QWidget;
class APIManager;
struct TabHeader;

namespace kavri {
class ConnectionEngine;
namespace account {
class AccountController;
class DashboardFeed;
class DashboardTab;
}  // namespace account
namespace shell {
class PageSlot;
class ShutdownSequence;
class TrayIcon;
}  // namespace shell
namespace tariffs {
class TariffsTab;
}  // namespace tariffs
namespace connection {
class ConnectionController;
class ConnectionTab;
class ServerCatalogue;
class ServersTab;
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

    // ---------------------------------------------------------- the shell
    // Which tabs show, and the current one.
    void apply_guest_layout(int current_tab);
    void apply_signed_in_layout(int current_tab);
    // The window's dialogs, which the parts raise.
    void show_error_message(const QString& message);
    void show_warning_message(const QString& message);
    void show_info_message(const QString& message);

    // -------------------------------------------------------- owned parts
    // The signed-in state: flag, user record, token and the session file.
    kavri::account::AccountSession& session() { return session_; }
    const kavri::account::AccountSession& session() const { return session_; }
    // Sign-in replies, loading, the welcome text and sign-out.
    kavri::account::AccountController& account() { return *account_; }
    // The connection: selection, state, mode, counter.
    kavri::connection::ConnectionController& connection() { return *connection_; }
    const kavri::connection::ConnectionController& connection() const { return *connection_; }
    // The server list, its pings and the automatic choice.
    kavri::connection::ServerCatalogue& catalogue() { return *catalogue_; }
    // The pages built when first shown; asking for one builds it.
    kavri::account::DashboardTab& dashboard() const;
    kavri::tariffs::TariffsTab& tariffs() const;

    // ---------------- named operations, as the tray and the shutdown call them
    // Stops the connection, ends every core and switches the proxy off.
    // Never fails its caller; safe to run any number of times.
    void cleanup();
    // The tray's "Выход": the cleanup operation in place, then the event
    // loop ends.
    void quit_application();
    // The stray-core sweep, through the engine's process table.
    void kill_existing_xray_processes();
    void toggle_connection();
    void start_vpn();
    void stop_vpn();
    void select_server(const kavri::Json& server);
    // Asks the service for the current version now.
    void check_for_updates();

protected:
    // Closing only hides the window to the tray.
    void closeEvent(QCloseEvent* event) override;
    // Lays the window out completely before it is painted; the connection
    // counter runs while the connection page is on screen.
    void showEvent(QShowEvent* event) override;
    // Hidden (in the tray, minimised), the window rests the counter.
    void hideEvent(QHideEvent* event) override;

private:
    // Construction steps, in the order the constructor runs them.
    // Makes `tab` visible and current before a layout hides the others.
    void show_first(int tab);
    void setup_styles();
    void init_ui();
    // Every finished reply of the API client; the body is routed through
    // the one URL-to-route table (window_api_routing.cpp).
    void setup_api_connections();
    void handle_api_response(QNetworkReply* reply);
    // Google sign-in, which signs in through the session (account/google/).
    void init_google_auth();
    // The account controller and what the window shows on its signals
    // (window_account.cpp).
    void setup_account();
    // The two guest pages, built on first use, and what they ask for.
    void create_account_forms();
    void handle_switch_to_signup();
    void handle_switch_to_login();
    // A page header greets with the account's welcome text, the latest one
    // if it is built after the first greeting.
    void greet_in(const TabHeader& header);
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
    void create_connection_tab();
    void create_servers_tab();
    // Every row's connect button: select, show the connection tab, connect.
    void select_server_and_redirect(const kavri::Json& server);
    void create_dashboard_tab();
    void create_tariffs_tab();
    // Builds the version check and its screen and starts the check's timer.
    void setup_update_check();

    Collaborators collaborators_;
    APIManager* api_manager_ = nullptr;
    QString current_version_;
    // The engine, held by its face (the Xray core's engine, XrayBackend).
    std::unique_ptr<kavri::ConnectionEngine> backend_;
    QTabWidget* tabs_ = nullptr;
    kavri::account::AccountSession session_;
    kavri::account::AccountController* account_ = nullptr;
    kavri::google::GoogleSignIn* google_sign_in_ = nullptr;
    kavri::shell::PageSlot* sign_in_page_ = nullptr;
    kavri::shell::PageSlot* sign_up_page_ = nullptr;
    kavri::account::DashboardFeed* dashboard_feed_ = nullptr;
    kavri::shell::PageSlot* dashboard_page_ = nullptr;
    kavri::shell::PageSlot* tariffs_page_ = nullptr;
    kavri::connection::ConnectionController* connection_ = nullptr;
    kavri::connection::ServerCatalogue* catalogue_ = nullptr;
    kavri::shell::PageSlot* connection_page_ = nullptr;
    kavri::shell::PageSlot* servers_page_ = nullptr;
    // The exit hooks, the termination signals and the cleanup operation
    // they run; destroying the window (tests do) disarms them.
    kavri::shell::ShutdownSequence* shutdown_ = nullptr;
    kavri::shell::TrayIcon* tray_ = nullptr;
    kavri::update::UpdateCheck* update_check_ = nullptr;
    kavri::update::UpdateScreen* update_screen_ = nullptr;
};
