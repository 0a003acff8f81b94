/*
 * Reads the fields of JSON server records and derives from them what the catalogue shows: region
 * groups, simulated pings, flag paths and row texts. The lookups by country compare exact
 * upper-case codes, which country_code supplies. PingResults keeps pings under names, and
 * fastest_server leads from the lowest ping back to a record by reading names through server_name,
 * so pings must be stored under that same form. Apart from PingResults and the caller's random
 * engine, nothing here keeps state between calls.
 */
#include "catalogue/catalogue_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace kavri::catalogue {

// Works on bytes and ignores the locale, so the bytes of non-ASCII UTF-8 characters pass through
// unchanged.
std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string country_code(const Json& server, const std::string& fallback) {
    if (!server.is_object()) throw BadServerRecord("server record is not an object: " + to_text(server, NonAscii::Raw));
    const auto it = server.find("country");
    if (it == server.end()) return fallback;
    // A null country lands here too and throws; the fallback serves only a missing key.
    if (!it->is_string()) {
        throw BadServerRecord("country is not text: " + to_text(*it, NonAscii::Raw));
    }
    return upper_ascii(it->get<std::string>());
}

std::string server_name(const Json& server) {
    if (!server.is_object()) return std::string();
    const auto it = server.find("name");
    if (it == server.end() || it->is_null()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    return to_text(*it, NonAscii::Raw);
}

std::string speed_text(const Json& server) {
    if (!server.is_object()) return "1000";
    const auto it = server.find("connection_speed");
    if (it == server.end()) return "1000";
    if (it->is_string()) return it->get<std::string>();
    return to_text(*it, NonAscii::Raw);
}

// A lower-case "us" matches nothing and falls into the other regions, as an empty code does.
const char* region_for_country(const std::string& upper_code) {
    if (upper_code == "US") return REGION_NORTH_AMERICA;
    static const std::array<const char*, 8> europe{"GB", "UK", "DE", "FR", "NL", "SE", "FI", "AT"};
    for (const char* code : europe) {
        if (upper_code == code) return REGION_EUROPE;
    }
    return REGION_OTHER;
}

int ping_base(const std::string& upper_code) {
    // "GB" has no entry of its own: only "UK" gets the 32.
    static const std::array<std::pair<const char*, int>, 8> bases{{
        {"US", 84}, {"UK", 32}, {"DE", 25}, {"FR", 28}, {"NL", 29}, {"SE", 34}, {"FI", 27}, {"AT", 31},
    }};
    for (const auto& [code, base] : bases) {
        if (upper_code == code) return base;
    }
    return 35;
}

// For US, 84 and an offset of -5 give 79. Offsets of -5 to 5 never reach the floor, as the
// smallest base is 25; an offset of -20 for DE would give 5, raised to 10.
int realistic_ping(const std::string& code, int offset) { return std::max(10, ping_base(upper_ascii(code)) + offset); }

std::string flag_path(const std::string& upper_code) {
    const std::string code = upper_code == "UK" ? std::string("GB") : upper_code;
    return "flags/" + lower_ascii(code) + ".png";
}

// Servers from US, DE and US give North America with the first and third, then Europe with the
// second. One record with an unreadable country throws out of the whole grouping.
RegionGroups group_by_region(const Json& servers) {
    RegionGroups groups;
    if (!servers.is_array()) return groups;
    // Must stay a reference: the address of the element is stored below, and a copy's address
    // would dangle after each round.
    for (const Json& server : servers) {
        const char* region = region_for_country(country_code(server));
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == region; });
        if (it == groups.end()) {
            groups.emplace_back(region, std::vector<const Json*>{});
            // Adding a group may reallocate the vector and invalidate iterators, so this one is
            // taken afresh.
            it = groups.end() - 1;
        }
        it->second.push_back(&server);
    }
    return groups;
}

void PingResults::set(const std::string& name, int ping) {
    // The current size is the position a new item will get. For a known name emplace changes
    // nothing and returns the existing entry, so the item keeps its place and only its ping is
    // replaced.
    const auto [it, inserted] = index_.emplace(name, items_.size());
    if (inserted) {
        items_.emplace_back(name, ping);
    } else {
        items_[it->second].second = ping;
    }
}

std::optional<int> PingResults::get(const std::string& name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return items_[it->second].second;
}

std::optional<std::pair<std::string, int>> PingResults::lowest() const {
    if (items_.empty()) return std::nullopt;
    const auto* best = &items_.front();
    for (const auto& item : items_) {
        // The strict comparison keeps the earlier item on a tie.
        if (item.second < best->second) best = &item;
    }
    return *best;
}

void PingResults::clear() {
    // Both containers go together; an index entry left behind would point past the end of the
    // emptied list.
    items_.clear();
    index_.clear();
}

const Json* fastest_server(const Json& servers, const PingResults& pings) {
    if (!servers.is_array()) return nullptr;
    const auto fastest = pings.lowest();
    if (!fastest) return nullptr;
    for (const Json& server : servers) {
        // server_name gives empty text for a missing name, which could match a ping stored under
        // an empty name, so such records are passed over first.
        if (!server.is_object() || !server.contains("name")) continue;
        if (server_name(server) == fastest->first) return &server;
    }
    return nullptr;
}

// A shuffle stopped after min(k, n) steps: with n = 5 and k = 2, slot 0 swaps with one of 0 to 4,
// then slot 1 with one of 1 to 4. For n = 0 the loop doesn't run, so n - 1 can't wrap around.
std::vector<size_t> sample_indices(size_t n, size_t k, std::mt19937& engine) {
    std::vector<size_t> indices(n);
    std::iota(indices.begin(), indices.end(), size_t{0});
    const size_t take = std::min(k, n);
    for (size_t i = 0; i < take; ++i) {
        std::uniform_int_distribution<size_t> pick(i, n - 1);
        std::swap(indices[i], indices[pick(engine)]);
    }
    indices.resize(take);
    return indices;
}

std::string ping_text(int ping) { return ping < 999 ? std::to_string(ping) + "мс" : std::string("Таймаут"); }

const char* ping_state(int ping) { return ping < 60 ? "fast" : "slow"; }

}  // namespace kavri::catalogue
