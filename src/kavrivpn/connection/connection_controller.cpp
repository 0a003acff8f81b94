/*
 * Starts and stops the VPN through the engine and keeps the state, the chosen server, the mode and
 * the connection time. A toggle leads to start_vpn or stop_vpn; a successful start sets the port
 * watch going and, while the counter is shown, the one-second timer. A core that exits, reported
 * from the engine's thread, and a closed port, found by polling, both end in drop_connection,
 * which goes through stop_vpn. While the counter is hidden no timer counts: the seconds are worked
 * out from last_second_at_ and added later.
 */
#include "kavrivpn/connection/connection_controller.h"

#include "analytics/analytics.h"
#include "backend/connection_engine.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "common/masking.h"
#include "platform/privileges.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <exception>

using kavri::Json;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;

namespace {

// A member of a server record as text; non-text values in their text form,
// absent (or null) members as nothing.
std::optional<std::string> member_text(const Json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return kavri::to_text(*it, kavri::NonAscii::Raw);
}

std::optional<std::string> subscription_link_of(const Json& user_data) {
    return member_text(user_data, "subscription_link");
}

}  // namespace

namespace kavri::connection {

// A null pointer stands for the system's own privileges. An exception while asking is recorded and
// counts as having no rights.
bool check_admin_rights(std::shared_ptr<platform::Privileges> privileges) {
    try {
        if (!privileges) privileges = platform::system_privileges();
        const bool admin = privileges->is_admin();
#ifndef _WIN32
        record_event("admin_rights_checked", {{"has_admin", admin}, {"platform", "linux/mac"}});
#endif
        return admin;
    } catch (const std::exception& e) {
        record_failure(e);
        return false;
    }
}

// 3725 seconds give "01:02:05". Hours are not wrapped into days and may take more than two digits:
// 360000 gives "100:00:00".
QString connection_time_text(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return QString::fromLatin1(text);
}

namespace {

constexpr int kSecondMs = 1000;
// How often a connection's core is asked whether it still holds its port: a
// kernel query of listening sockets (tens of microseconds), so a dead port
// is found within moments at no cost worth measuring.
constexpr int kPortWatchMs = 2000;

// The steady clock does not jump when the system time is changed, so differences between two
// readings can be used as elapsed time.
std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ConnectionController::ConnectionController(ConnectionEngine& backend, bool has_admin_rights, UserRecord user_record,
                                           QObject* parent, Clock clock)
    : QObject(parent),
      backend_(backend),
      has_admin_rights_(has_admin_rights),
      user_record_(std::move(user_record)),
      clock_(clock ? std::move(clock) : Clock(&monotonic_ms)) {
    // Both timers are children of this object and go with it. Neither runs before a connection has
    // been started.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("connection_timer"));
    connect(timer_, &QTimer::timeout, this, &ConnectionController::update_connection_time);
    port_watch_ = new QTimer(this);
    port_watch_->setObjectName(QStringLiteral("core_port_watch"));
    port_watch_->setInterval(kPortWatchMs);
    connect(port_watch_, &QTimer::timeout, this, &ConnectionController::check_core_port);
    // Set before the callback is registered, since a report may arrive on the other thread right
    // after that.
    exit_target_->controller = this;
    // The report comes on the engine's watcher thread; the reaction belongs
    // on this one. The window may destroy the engine before this part, so
    // the part withdraws through a shared target rather than through the
    // engine; a report still queued when it goes is dropped with it.
    backend_.set_core_exit_callback([target = exit_target_](const CoreExit& exit) {
        // The lock is held until the call is queued, so the destructor cannot clear the pointer,
        // and the object cannot go away, between the check and invokeMethod.
        std::lock_guard<std::mutex> lock(target->mutex);
        if (ConnectionController* controller = target->controller) {
            QMetaObject::invokeMethod(
                controller, [controller, exit] { controller->handle_core_exited(exit); }, Qt::QueuedConnection);
        }
    });
}

// Waits for a callback that is just queueing its report; later ones find null and do nothing.
ConnectionController::~ConnectionController() {
    std::lock_guard<std::mutex> lock(exit_target_->mutex);
    exit_target_->controller = nullptr;
}

// The state is stored before the signal, so a listener that asks is_connected gets the new answer.
// The signal is sent even if the state is the same as before.
void ConnectionController::set_state(State state) {
    state_ = state;
    emit state_changed(state_);
}

// Both branches catch their own exceptions; this catch is for what still gets out, such as one
// thrown in start_vpn's no-server branch, which lies before its try block.
void ConnectionController::toggle_connection() {
    try {
        if (!is_connected()) {
            start_vpn();
        } else {
            stop_vpn();
        }
    } catch (const std::exception& e) {
        report_failure("Error toggling connection", e);
    }
}

void ConnectionController::start_vpn() {
    if (!selected_server_) {
        emit error_raised(QStringLiteral("Пожалуйста, сначала выберите сервер"));
        record_event("vpn_start_no_server");
        return;
    }
    try {
        // Has to come before run: stop_vpn ends a connection with this same call, so afterwards it
        // would take down the new core.
        backend_.kill_existing_xray_processes();

        // The user record is fetched at each start, so a link that changed since the last
        // connection is used.
        const auto link = subscription_link_of(user_record_());
        const auto config = backend_.generate_xray_config_from_server(selected_server_, link);
        write_line("Generated Xray config: " +
                   (config ? to_text(printable_config(*config), NonAscii::Raw) : std::string("None")));
        if (!config) {
            emit error_raised(QStringLiteral("Не удалось сгенерировать конфигурацию VPN"));
            record_event("vpn_config_generation_failed");
            return;
        }

        const std::string result = backend_.run(*config, mode_.toStdString());
        // Success is read from the engine's text: a result containing "started" counts as
        // connected, and any other is shown to the user as the reason for the failure.
        if (result.find("started") != std::string::npos) {
            set_state(State::Connected);
            // The starting point for counting seconds. With the counter hidden the timer stays
            // off, and rested_seconds measures from here instead.
            last_second_at_ = clock_();
            if (counter_shown_) timer_->start(kSecondMs);
            port_watch_->start();
            record_event("vpn_started",
                         {{"server_name", member_text(*selected_server_, "name").value_or("unknown")},
                          {"country", member_text(*selected_server_, "country").value_or("unknown")},
                          {"mode", mode_.toStdString()},
                          {"has_subscription_link", link.has_value() && !link->empty()}});
        } else {
            emit error_raised(QStringLiteral("Не удалось запустить VPN: ") + QString::fromStdString(result));
            record_event("vpn_start_failed", {{"error", result}});
        }
    } catch (const std::exception& e) {
        emit error_raised(QStringLiteral("Ошибка запуска VPN: ") + QString::fromUtf8(e.what()));
        record_failure(e);
    }
}

void ConnectionController::stop_vpn() {
    try {
        // Must run while the state is still Connected: rested_seconds returns 0 after a
        // disconnect, and the seconds passed with the counter hidden would be lost.
        catch_up();
        backend_.kill_existing_xray_processes();
        backend_.disable_system_proxy();
        // Reached after both engine calls have returned. If one throws, the state stays Connected
        // and the timers go on running.
        set_state(State::Disconnected);
        timer_->stop();
        port_watch_->stop();
        record_event("vpn_stopped", {{"connection_time", connection_time_}});
    } catch (const std::exception& e) {
        emit error_raised(QStringLiteral("Ошибка остановки VPN: ") + QString::fromUtf8(e.what()));
        record_failure(e);
    }
}

// A record without ip_address gives an empty IP, and one without a name is logged as "unknown".
// Without a connection the choice just waits for the next start_vpn.
void ConnectionController::select_server(const Json& server) {
    selected_server_ = server;
    emit selected_server_changed();
    selected_server_ip_ = QString::fromStdString(member_text(server, "ip_address").value_or(""));
    const std::string name = member_text(server, "name").value_or("unknown");
    write_line("Selected server: " + name + " - IP: " + selected_server_ip_.toStdString());
    record_event("server_selected_ui", {{"server_name", name},
                                        {"country", member_text(server, "country").value_or("unknown")},
                                        {"has_ip", !selected_server_ip_.isEmpty()}});
    if (is_connected()) {
        // Down, then up again with the new record; a failed connect leaves
        // the user disconnected with its dialog.
        toggle_connection();
        toggle_connection();
    }
}

// Adds the seconds not yet counted, so the value is right even while the counter is hidden and no
// timer runs.
int ConnectionController::connection_time() const { return connection_time_ + rested_seconds(); }

void ConnectionController::update_connection_time() {
    ++connection_time_;
    last_second_at_ = clock_();
    // The first second after a rest comes sooner than a whole one.
    if (timer_->isActive() && timer_->interval() != kSecondMs) timer_->setInterval(kSecondMs);
    emit connection_time_changed(connection_time_);
}

// Whole seconds since the last counted one: with last_second_at_ at 10000 and the clock at 13700
// the result is 3. It is 0 while the counter is shown, because the timer does the counting then
// and they would be counted twice.
int ConnectionController::rested_seconds() const {
    if (counter_shown_ || !is_connected()) return 0;
    return static_cast<int>((clock_() - last_second_at_) / kSecondMs);
}

void ConnectionController::catch_up() {
    const int seconds = rested_seconds();
    if (seconds <= 0) return;
    connection_time_ += seconds;
    // Moves on by whole seconds instead of to the present, which keeps the remainder: from 10000
    // with the clock at 13700 it becomes 13000, and the 700 ms count towards the next second.
    last_second_at_ += std::int64_t{seconds} * kSecondMs;
    emit connection_time_changed(connection_time_);
}

// Hiding stops the timer but leaves last_second_at_ at the last counted second, from where
// rested_seconds goes on. A call that changes nothing returns early, so a running timer is not
// restarted.
void ConnectionController::set_counter_shown(bool shown) {
    if (shown == counter_shown_) return;
    if (!shown) {
        counter_shown_ = false;
        timer_->stop();
        return;
    }
    // Before the flag is set, as rested_seconds gives 0 once the counter is shown.
    catch_up();
    counter_shown_ = true;
    if (!is_connected()) return;
    // The first tick is due when the current second ends: 700 ms into it the timer starts with 300
    // ms, and update_connection_time then sets the full second again. The lower limit of 1 covers
    // a second that has just run out, as a repeating timer with interval 0 would fire on every
    // pass of the event loop.
    const std::int64_t into_second = std::max<std::int64_t>(0, clock_() - last_second_at_);
    timer_->start(static_cast<int>(std::max<std::int64_t>(1, kSecondMs - into_second)));
}

// Just stores the mode for the next start_vpn; a running connection is left as it is. The rights
// are those given to the constructor, not asked again here, and a refusal leaves the earlier mode
// in place.
void ConnectionController::request_tun_mode(bool tun) {
    try {
        if (tun) {
            if (!has_admin_rights_) {
                emit tun_mode_refused();
                emit warning_raised(QStringLiteral(
                    "Для использования TUN режима требуются права администратора. "
                    "Пожалуйста, запустите приложение от имени администратора."));
                record_event("tun_mode_admin_required");
                return;
            }
            mode_ = QStringLiteral("tun");
            write_line("1 " + mode_.toStdString());
            record_event("tun_mode_enabled", {{"has_admin", has_admin_rights_}});
        } else {
            mode_ = QStringLiteral("proxy");
            write_line("2 " + mode_.toStdString());
            record_event("tun_mode_disabled");
        }
    } catch (const std::exception& e) {
        record_failure(e);
    }
}

void ConnectionController::handle_core_exited(const CoreExit& exit) {
    // A disconnect, a reconnect or a stop since the report came first.
    if (!is_connected() || !backend_.is_current_core(exit)) return;
    // A core ended by a signal is recorded with that signal, otherwise with its exit code, or null
    // when neither is known.
    Json properties = Json::object();
    properties["reason"] = "exited";
    if (exit.signal) {
        properties["signal"] = *exit.signal;
    } else {
        properties["exit_code"] = exit.exit_code ? Json(*exit.exit_code) : Json(nullptr);
    }
    drop_connection(std::move(properties), QStringLiteral("VPN-соединение прервано: ядро VPN завершило работу"));
}

// Called by the port watch every 2000 ms. It finds a core that is still running but has stopped
// listening, for which no exit report would come.
void ConnectionController::check_core_port() {
    if (!is_connected() || backend_.core_port_accepts()) return;
    write_line("The core no longer accepts on the port the system proxy names: disconnecting");
    drop_connection(Json{{"reason", "port_closed"}},
                    QStringLiteral("VPN-соединение прервано: ядро VPN перестало принимать подключения"));
}

// The order matters: stop_vpn adds the uncounted seconds, so the time recorded next is the full
// one. The message comes last, so if the stop succeeded, an exit report or port check handled
// while a dialog is open finds no connection and returns.
void ConnectionController::drop_connection(Json properties, const QString& message) {
    stop_vpn();
    properties["connection_time"] = connection_time();
    record_event("xray_exited_unexpectedly", properties);
    emit error_raised(message);
}

void ConnectionController::handle_backend_log(const std::string& line) { write_line("Backend: " + line); }

}  // namespace kavri::connection
