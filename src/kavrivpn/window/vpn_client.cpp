#include "kavrivpn/window/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "kavrivpn/account/account_controller.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/kit/exit_hooks.h"
#include "kavrivpn/shell/shutdown_sequence.h"
#include "kavrivpn/kit/main_style.h"
#include "kavrivpn/kit/shipped_picture.h"
#include "kavrivpn/window/native_window.h"
#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/settle_layouts.h"
#include "kavrivpn/kit/styled_scroll_area.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "kavrivpn/window/first_placement.h"
#include "kavrivpn/tariffs/tariffs_tab.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/servers_tab.h"
#include "kavrivpn/update/version_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

using kavri::analytics::record_event;

VPNClient::VPNClient(Collaborators collaborators, QWidget* parent)
    : QMainWindow(parent),
      collaborators_(std::move(collaborators)),
      session_([this](const std::string& token) { api_manager_->set_token(QString::fromStdString(token)); }) {
    // The order below is the start-up contract: later steps rely on the
    // earlier ones (the sweep needs the engine, the session restore needs
    // the API client and the tabs, the exit hooks need the engine).
    api_manager_ = new APIManager(QString::fromStdString(collaborators_.settings.base_url), this);
    api_manager_->setObjectName(QStringLiteral("api_manager"));
    current_version_ = kavri::update::read_current_version();
    backend_ = std::make_unique<kavri::XrayBackend>(collaborators_.engine);
    backend_->set_log_callback(&kavri::connection::ConnectionController::handle_backend_log);
    backend_->restore_stale_proxy();
    init_google_auth();
    connection_ = new kavri::connection::ConnectionController(
        *backend_, kavri::connection::check_admin_rights(collaborators_.engine.privileges),
        [this]() -> const kavri::Json& { return session_.user_data(); }, this, collaborators_.counter_clock);
    connect(connection_, &kavri::connection::ConnectionController::error_raised, this,
            &VPNClient::show_error_message);
    connect(connection_, &kavri::connection::ConnectionController::warning_raised, this,
            &VPNClient::show_warning_message);
    setup_account();
    catalogue_ = new kavri::connection::ServerCatalogue(collaborators_.ping_jitter, collaborators_.catalogue_delay, this);
    connect(catalogue_, &kavri::connection::ServerCatalogue::fastest_server_chosen, connection_,
            &kavri::connection::ConnectionController::select_server);
    // The stray-core sweep, which also switches off a proxy left pointing at
    // the port of a core it had to end.
    backend_->sweep_at_start_up();
    setup_shutdown();
    shutdown_->arm();
    setup_tray_icon();
    setup_styles();
    init_ui();
    setup_api_connections();
    shutdown_->protect_proxy();
    setup_update_check();
}

VPNClient::~VPNClient() = default;

void VPNClient::setup_styles() {
    kavri::shell::use_interface_fonts();
    setStyleSheet(kavri::shell::main_style_sheet());
}

void VPNClient::init_ui() {
    setWindowTitle(QStringLiteral("KAVRI VPN Client"));
    setMinimumSize(1200, 600);
    const QRect room = collaborators_.available_screen ? collaborators_.available_screen() : QRect();
    setGeometry(kavri::shell::first_placement(QRect(100, 100, 1400, 800), minimumSize(), room));

    record_event("app_start");

    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        setWindowIcon(kavri::shell::shipped_icon(QStringLiteral("logo.png")));
    }

    kavri::shell::use_dark_title_bar(this);

    auto* scroll = kavri::shell::styled_scroll_area(this);
    scroll->setObjectName(QStringLiteral("main_scroll_area"));

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("main_content"));
    content->setStyleSheet(QStringLiteral("QWidget#main_content { background: transparent; }"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);

    tabs_ = new QTabWidget(content);
    tabs_->setObjectName(QStringLiteral("tabs"));
    content_layout->addWidget(tabs_);
    scroll->setWidget(content);
    setCentralWidget(scroll);

    // Build order differs from index order; pages only exist once each.
    create_account_forms();
    create_dashboard_tab();
    create_servers_tab();
    create_tariffs_tab();
    create_connection_tab();

    tabs_->addTab(sign_up_page_, QStringLiteral("Регистрация"));
    tabs_->addTab(sign_in_page_, QStringLiteral("Вход"));
    tabs_->addTab(connection_page_, QStringLiteral("Подключение"));
    tabs_->addTab(servers_page_, QStringLiteral("Серверы"));
    tabs_->addTab(tariffs_page_, QStringLiteral("Тарифы"));
    tabs_->addTab(dashboard_page_, QStringLiteral("KavriVpn"));
    tabs_->setCurrentIndex(SignupTab);

    if (account_->load_session()) {
        record_event("session_loaded_show_main");
    } else {
        apply_guest_layout(SignupTab);
        record_event("no_session_show_auth");
    }
}

void VPNClient::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    kavri::shell::fill_under_window_gradient(*this);
    // Showing polishes the widgets and shows the current page; the window
    // becomes visible right after this event: settled here, it is painted
    // once. Left to the event loop, the polish requests of the shown page's
    // buttons arrive after the first paint and relayout the page up to the
    // tab container, which repaints the whole window once more.
    kavri::shell::settle_layouts();
    // The window's own show comes after its pages are shown, its hide before
    // they are hidden; a page that isn't current sees neither.
    connection_->set_counter_shown(connection_page_->isVisible());
}

void VPNClient::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    connection_->set_counter_shown(false);
}

void VPNClient::apply_guest_layout(int current_tab) {
    show_first(current_tab);
    for (int i = SignupTab; i <= DashboardTab; ++i) tabs_->setTabVisible(i, i == SignupTab || i == LoginTab);
    tabs_->setCurrentIndex(current_tab);
}

void VPNClient::apply_signed_in_layout(int current_tab) {
    show_first(current_tab);
    for (int i = SignupTab; i <= DashboardTab; ++i) tabs_->setTabVisible(i, i >= ConnectionTab);
    tabs_->setCurrentIndex(current_tab);
}

void VPNClient::show_first(int tab) {
    // Hiding the current tab makes the next visible one current, and so on
    // down the row: every page on the way would be shown (and built).
    tabs_->setTabVisible(tab, true);
    tabs_->setCurrentIndex(tab);
}

namespace {

void present_message(VPNClient& window, kavri::shell::DialogPresenter& dialogs, QMessageBox::Icon icon,
                     const QString& title, const QString& text) {
    // Nobody can answer a dialog of the exit hooks, and the GUI may be gone.
    if (kavri::shell::process_exit_started()) return;
    DarkMessageBox box(&window);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    dialogs.present(box);
}

}  // namespace

void VPNClient::show_error_message(const QString& message) {
    record_event("error_message_shown", {{"message", message.toStdString()}});
    present_message(*this, *collaborators_.dialogs, QMessageBox::Critical, QStringLiteral("Ошибка"), message);
}

void VPNClient::show_warning_message(const QString& message) {
    present_message(*this, *collaborators_.dialogs, QMessageBox::Warning, QStringLiteral("Предупреждение"), message);
}

void VPNClient::show_info_message(const QString& message) {
    present_message(*this, *collaborators_.dialogs, QMessageBox::Information, QStringLiteral("Информация"), message);
}
