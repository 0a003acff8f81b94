#pragma once
// The widget-free rules of the server catalogue: regions, simulated pings,
// how a server record's fields are read, the ping table, the automatic
// choice and the quick-connect sample. No Qt here: the rules build and are
// tested without the GUI.

#include "common/json.h"

#include <cstddef>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavri::catalogue {

inline constexpr const char* REGION_NORTH_AMERICA = "Северная Америка";
inline constexpr const char* REGION_EUROPE = "Европа";
inline constexpr const char* REGION_OTHER = "Другие регионы";

// A server record that can't be read the way the catalogue needs (for
// example a `country` that is not text).
class BadServerRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ASCII upper case; country codes are two Latin letters.
std::string upper_ascii(std::string text);
std::string lower_ascii(std::string text);

// The record's `country` in upper case; `fallback` when the key is absent.
// Throws BadServerRecord when the value is not text.
std::string country_code(const Json& server, const std::string& fallback = std::string());

// The record's `name` as the key of rows and pings; empty when absent or
// null. A name that is not text is keyed by its JSON text form.
std::string server_name(const Json& server);

// `connection_speed` as a row shows it: text as it is, anything else in its
// JSON text form; "1000" when absent.
std::string speed_text(const Json& server);

// Region title of an upper-case code (empty: no country).
const char* region_for_country(const std::string& upper_code);

// Base of the simulated ping in milliseconds for an upper-case code.
int ping_base(const std::string& upper_code);

// The simulated ping of a code with a drawn offset (-5 to 5): never below 10.
int realistic_ping(const std::string& code, int offset);

// Flag file of an upper-case code, "UK" and "GB" sharing one file.
std::string flag_path(const std::string& upper_code);

// Regions in the order of their first server, each with its servers in list
// order (pointers into the list, valid while it is unchanged).
using RegionGroups = std::vector<std::pair<std::string, std::vector<const Json*>>>;
RegionGroups group_by_region(const Json& servers);

// Name -> displayed ping, in the order names were first stored; looking a
// name up is constant time so a run over n servers stays linear.
class PingResults {
public:
    void set(const std::string& name, int ping);
    std::optional<int> get(const std::string& name) const;
    // The lowest ping; among equal ones the name stored first.
    std::optional<std::pair<std::string, int>> lowest() const;
    const std::vector<std::pair<std::string, int>>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear();

private:
    std::vector<std::pair<std::string, int>> items_;
    std::unordered_map<std::string, size_t> index_;
};

// The record the automatic choice selects: the first one in `servers` whose
// name is the lowest ping's; none when there are no pings or no such record.
const Json* fastest_server(const Json& servers, const PingResults& pings);

// How many quick-connect rows a list gives at most.
inline constexpr size_t QUICK_CONNECT_ROWS = 5;

// A uniform sample without replacement of min(k, n) indices below n, in
// random order.
std::vector<size_t> sample_indices(size_t n, size_t k, std::mt19937& engine);

// Ping text of a row: below 999 "<n>мс", else "Таймаут".
std::string ping_text(int ping);
// The row's colour class: "fast" (green) below 60, else "slow" (amber).
const char* ping_state(int ping);

}  // namespace kavri::catalogue
