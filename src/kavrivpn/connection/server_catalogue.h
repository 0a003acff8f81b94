#pragma once
// The service's server list as the window keeps it: the list itself, the
// simulated pings, and the automatic choice of the fastest server. It owns no
// widget: the servers tab and the quick-connect panel follow its signals, the
// window hands the chosen server to the connection.

#include "catalogue/catalogue_rules.h"
#include "common/json.h"

#include <QObject>

#include <functional>
#include <string>

namespace kavri::connection {

class ServerCatalogue : public QObject {
    Q_OBJECT
public:
    // Draws a ping's offset, a whole number from low to high inclusive;
    // empty: uniformly at random.
    using Jitter = std::function<int(int low, int high)>;
    // Runs `task` once, `delay_ms` later, on this thread; empty: a
    // single-shot QTimer. Tests run the delays by hand.
    using Delay = std::function<void(int delay_ms, std::function<void()> task)>;

    // Milliseconds from a list to its pings, and from the pings to the choice.
    static constexpr int PING_DELAY_MS = 100;
    static constexpr int AUTO_SELECT_DELAY_MS = 500;

    explicit ServerCatalogue(Jitter jitter = {}, Delay delay = {}, QObject* parent = nullptr);

    // The list as the service sent it (`servers_data`); empty until the first.
    const Json& servers() const { return servers_; }
    // Name -> displayed ping of the latest measurement run.
    const catalogue::PingResults& pings() const { return pings_; }

    // A reply to the server-list request: a list replaces the servers (the
    // views rebuild through servers_replaced) and schedules the pings;
    // anything else is recorded and changes nothing.
    void handle_servers_response(const Json& reply);
    // The measurement run: a simulated ping for every named server, then the
    // automatic choice is scheduled.
    void start_ping_measurements();
    // Records one ping and announces it.
    void update_ping_display(const std::string& name, int ping);
    // Chooses the server with the lowest ping through fastest_server_chosen.
    void auto_select_fastest_server();
    // The simulated ping of a country code.
    int get_realistic_ping(const std::string& country);

signals:
    // A new list is in servers(); the servers tab rebuilds, then the
    // quick-connect panel (in the order they were connected).
    void servers_replaced();
    // A ping for the rows of this name.
    void ping_measured(const std::string& name, int ping);
    // The automatic choice; the receiver selects it.
    void fastest_server_chosen(const kavri::Json& server);

private:
    void later(int delay_ms, std::function<void()> task);

    Jitter jitter_;
    Delay delay_;
    Json servers_ = Json::array();
    catalogue::PingResults pings_;
};

}  // namespace kavri::connection
