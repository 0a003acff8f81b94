/*
 * Takes a server list through three steps: the reply is stored and announced, simulated pings
 * follow 100 ms later, and the server with the lowest ping is announced 500 ms after those. The
 * steps share servers_ and pings_ and read them when they run, not when they were scheduled, so a
 * newer list can arrive between two steps. Each step catches its own exceptions, because it may be
 * called from a timer, where nothing above would handle them.
 */
#include "kavrivpn/connection/server_catalogue.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"

#include <QTimer>

#include <exception>
#include <random>

namespace kavri::connection {
namespace {

// Seeded at first use and shared by the catalogues that were given no jitter. It has no lock, so
// they must draw on one thread.
std::mt19937& random_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

// A failure that is no std::exception, reported as such.
void report_unknown(const char* context) {
    write_line(std::string(context) + ": unknown error");
    analytics::record_failure("unknown", "unknown error");
}

}  // namespace

ServerCatalogue::ServerCatalogue(Jitter jitter, Delay delay, QObject* parent)
    : QObject(parent), jitter_(std::move(jitter)), delay_(std::move(delay)) {}

void ServerCatalogue::later(int delay_ms, std::function<void()> task) {
    if (delay_) {
        delay_(delay_ms, std::move(task));
    } else {
        // With `this` as context the timer drops the task when the catalogue is destroyed. A
        // supplied delay has no such tie: it must not run the task after that, since the tasks
        // capture `this`.
        QTimer::singleShot(delay_ms, this, std::move(task));
    }
}

void ServerCatalogue::handle_servers_response(const Json& reply) {
    try {
        write_line("Servers response received: " +
                   (reply.is_array() ? std::to_string(reply.size()) : std::string("invalid")) + " servers");
        if (reply.is_array()) {
            // Stored before the signal, because the views read servers() while they rebuild. An
            // empty array counts as a list too: it clears the servers, and the ping step then
            // returns at once.
            servers_ = reply;
            emit servers_replaced();
            later(PING_DELAY_MS, [this] { start_ping_measurements(); });
        } else {
            write_line("Error: Invalid servers data format");
            analytics::record_event("servers_invalid_format", Json{{"data_type", reply.type_name()}});
        }
    } catch (const std::exception& e) {
        report_failure("Error handling servers response", e);
    } catch (...) {
        report_unknown("Error handling servers response");
    }
}

int ServerCatalogue::get_realistic_ping(const std::string& country) {
    // Both ends are included, so the offset is one of eleven values from -5 to 5.
    const int offset = jitter_ ? jitter_(-5, 5) : std::uniform_int_distribution<int>(-5, 5)(random_engine());
    return catalogue::realistic_ping(country, offset);
}

void ServerCatalogue::start_ping_measurements() {
    try {
        if (servers_.empty()) return;
        write_line("Starting ping measurements for " + std::to_string(servers_.size()) + " servers");
        // Names that have left the list must not take part in the next choice.
        pings_.clear();
        for (const Json& server : servers_) {
            if (!server.is_object()) {
                // Ends the run: pings already announced stay, but the automatic choice is not
                // scheduled.
                throw catalogue::BadServerRecord("server record is not an object: " + to_text(server, NonAscii::Raw));
            }
            const std::string name = catalogue::server_name(server);
            if (name.empty()) continue;
            const int ping = get_realistic_ping(catalogue::country_code(server, "US"));
            pings_.set(name, ping);
            // Directly connected receivers run inside this loop over servers_, so they must not
            // replace the list.
            update_ping_display(name, ping);
        }
        later(AUTO_SELECT_DELAY_MS, [this] { auto_select_fastest_server(); });
    } catch (const std::exception& e) {
        report_failure("Error starting ping measurements", e);
    } catch (...) {
        report_unknown("Error starting ping measurements");
    }
}

void ServerCatalogue::update_ping_display(const std::string& name, int ping) {
    // Stored before the signal, so a receiver that reads pings() finds the new value.
    pings_.set(name, ping);
    emit ping_measured(name, ping);
}

void ServerCatalogue::auto_select_fastest_server() {
    try {
        if (servers_.empty() || pings_.empty()) return;
        const Json* fastest = catalogue::fastest_server(servers_, pings_);
        // The pings may belong to the former list: if a new one arrives 550 ms after it, this step
        // runs at 600 ms, but the new pings come at 650 ms.
        if (!fastest) return;
        const auto lowest = pings_.lowest();
        // A copy: a dialog on the way runs a nested event loop in which a
        // new list may replace the servers.
        const Json chosen = *fastest;
        emit fastest_server_chosen(chosen);
        write_line("Auto-selected fastest server: " + lowest->first + " with ping " + std::to_string(lowest->second) +
                   "ms");
    } catch (const std::exception& e) {
        report_failure("Error auto-selecting fastest server", e);
    } catch (...) {
        report_unknown("Error auto-selecting fastest server");
    }
}

}  // namespace kavri::connection
