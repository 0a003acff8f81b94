#pragma once
// The connection: which server is selected, whether the connection is up, the
// mode the core runs in and how long the user has been connected. It drives
// the engine and never touches a widget; the tabs follow its signals, the
// window shows the dialogs it raises.

#include "common/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QTimer;

namespace kavri {
class ConnectionEngine;
struct CoreExit;
namespace platform {
class Privileges;
}
}  // namespace kavri

namespace kavri::connection {

// Whether this process runs as administrator (root outside Windows); records
// "admin_rights_checked" outside Windows. A failure is recorded and counts as
// no. Empty `privileges` means the system's.
bool check_admin_rights(std::shared_ptr<platform::Privileges> privileges);

// The counter's text: hours (not capped), minutes and seconds, two digits
// at least each ("100:00:00").
QString connection_time_text(int seconds);

class ConnectionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY state_changed)
    Q_PROPERTY(int connection_time READ connection_time NOTIFY connection_time_changed)
public:
    enum class State { Disconnected, Connected };
    Q_ENUM(State)

    // The user record whose "subscription_link" a connect uses, read at
    // each connect.
    using UserRecord = std::function<const Json&()>;
    // Milliseconds on a clock that never goes back; empty means the
    // system's monotonic clock.
    using Clock = std::function<std::int64_t()>;

    // `backend` outlives the controller. `has_admin_rights` is fixed for the
    // controller's life and decides whether TUN mode may be chosen.
    ConnectionController(ConnectionEngine& backend, bool has_admin_rights, UserRecord user_record,
                         QObject* parent = nullptr, Clock clock = {});
    ~ConnectionController() override;

    State state() const { return state_; }
    bool is_connected() const { return state_ == State::Connected; }
    // Seconds connected over every connection of the run; never reset.
    // Counts the seconds the counter rested through as well.
    int connection_time() const;
    // "proxy" or "tun": what the next connect runs.
    const QString& mode() const { return mode_; }
    bool has_admin_rights() const { return has_admin_rights_; }
    const std::optional<Json>& selected_server() const { return selected_server_; }
    // The selection's `ip_address`, empty when it has none.
    const QString& selected_server_ip() const { return selected_server_ip_; }

    // Connects when disconnected, disconnects when connected.
    void toggle_connection();
    void start_vpn();
    void stop_vpn();
    // Makes `server` the selection; a running connection moves to it.
    void select_server(const Json& server);
    // One second of the counter (the timer's timeout).
    void update_connection_time();
    // Whether the counter is on screen. While it isn't (the window hidden in
    // the tray), the timer rests, so a connection costs nothing; shown
    // again, the counter catches up on the whole seconds since its last
    // one from the clock and the timer goes on at the next one.
    void set_counter_shown(bool shown);
    // The TUN box asked for TUN mode (true) or proxy mode (false). Without
    // administrator rights TUN mode is refused: tun_mode_refused, then the
    // warning.
    void request_tun_mode(bool tun);
    // The engine saw the core end without being asked (delivered here on the
    // controller's thread): a connection that is up on that core is taken
    // down the way a disconnect does it, recorded as
    // "xray_exited_unexpectedly" and told to the user; a report about an
    // earlier core, or while disconnected, changes nothing.
    void handle_core_exited(const kavri::CoreExit& exit);
    // The check of the port watch (its timer's timeout, every few seconds
    // while connected): a core that lives on but no longer holds the port
    // the system proxy names carries nothing, and is taken down the way a
    // core's death is.
    void check_core_port();

    // The engine's log callback: one "Backend: " line; any thread.
    static void handle_backend_log(const std::string& line);

signals:
    // After every connect that brought the connection up and after every
    // disconnect, with the state now held.
    void state_changed(kavri::connection::ConnectionController::State state);
    void connection_time_changed(int seconds);
    // The selection was replaced; selected_server() holds the new one.
    void selected_server_changed();
    // A dialog's text for the user: an error, a warning.
    void error_raised(const QString& message);
    void warning_raised(const QString& message);
    // A request for TUN mode was refused; the box goes back to unchecked.
    void tun_mode_refused();

private:
    void set_state(State state);
    // Down the way a disconnect goes, recorded as "xray_exited_unexpectedly"
    // with `properties` and told to the user with `message`.
    void drop_connection(Json properties, const QString& message);
    // Whole seconds since the last counted one while the counter rests.
    int rested_seconds() const;
    void catch_up();

    ConnectionEngine& backend_;
    const bool has_admin_rights_;
    UserRecord user_record_;
    State state_ = State::Disconnected;
    std::optional<Json> selected_server_;
    QString selected_server_ip_;
    int connection_time_ = 0;
    Clock clock_;
    // When the last second was counted (or the connection came up).
    std::int64_t last_second_at_ = 0;
    bool counter_shown_ = true;
    QString mode_ = QStringLiteral("proxy");
    QTimer* timer_ = nullptr;
    // Runs while connected, shown or not: the core's port is the connection.
    QTimer* port_watch_ = nullptr;
    // Where the engine's exit reports go, from its watcher threads.
    struct ExitTarget {
        std::mutex mutex;
        ConnectionController* controller = nullptr;
    };
    std::shared_ptr<ExitTarget> exit_target_ = std::make_shared<ExitTarget>();
};

}  // namespace kavri::connection
