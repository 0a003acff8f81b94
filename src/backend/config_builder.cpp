// The core configuration: link grammar, port choice and the document.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/failure_guard.h"
#include "backend/port_ranges.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "common/vless_link.h"
#include "platform/port_probe.h"

#include <random>
#include <stdexcept>

namespace kavri {
namespace {

// The scan tries each number from start to end as the lower port of a pair, so the SOCKS port can
// land one past kPortRangeEnd.
constexpr int kPortRangeStart = kCorePortRangeStart;
constexpr int kPortRangeEnd = kCorePortRangeEnd;
// Both bounds are inclusive, and the pair's second port can be kRandomPortHigh + 1, so the upper
// bound has to stay below 65535.
constexpr int kRandomPortLow = kCoreRandomPortLow;
constexpr int kRandomPortHigh = kCoreRandomPortHigh;
// Random pairs tried before the build gives up.
constexpr int kRandomPortDraws = 64;

// No pair of ports that the core could listen on: the build fails rather
// than hand the core a port that is taken.
class NoFreePortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The core listens on both: the HTTP inbound on `port`, SOCKS on the next.
bool pair_is_free(int port) { return platform::can_bind_loopback(port) && platform::can_bind_loopback(port + 1); }

// Lets the core read the host name out of HTTP or TLS traffic, so the domain rules can also match
// a connection that arrived with only an IP address.
Json sniffing() { return Json{{"enabled", true}, {"destOverride", Json::array({"http", "tls"})}}; }

Json inbound(const char* tag, int port, const char* protocol, Json settings) {
    Json in = Json::object();
    in["tag"] = tag;
    in["port"] = port;
    // Loopback only: the SOCKS inbound asks for no credentials, so a wider address would open the
    // proxy to the local network.
    in["listen"] = "127.0.0.1";
    in["protocol"] = protocol;
    in["sniffing"] = sniffing();
    in["settings"] = std::move(settings);
    return in;
}

// `match_key` becomes the name of the rule's one condition: "ip" with a list gives {"type":
// "field", "outboundTag": ..., "ip": [...]}. Conditions inside one rule must hold together, which
// is why domain and IP matches are built as separate rules.
Json rule(const char* outbound_tag, const char* match_key, Json values) {
    Json r = Json::object();
    r["type"] = "field";
    r["outboundTag"] = outbound_tag;
    r[match_key] = std::move(values);
    return r;
}

Json build_document(const std::string& server_ip, const std::string& user_id, const std::string& sni,
                    const std::string& fp, const std::string& pbk, const std::string& sid, int http_port,
                    int socks_port) {
    Json doc = Json::object();
    doc["log"] = Json{{"loglevel", "warning"}};
    doc["stats"] = Json::object();
    doc["inbounds"] = Json::array({
        inbound("socks", socks_port, "socks", Json{{"auth", "noauth"}, {"udp", true}}),
        inbound("http", http_port, "http", Json{{"allowTransparent", false}}),
    });

    Json user = Json::object();
    user["id"] = user_id;
    user["encryption"] = "none";
    user["flow"] = "";
    Json server = Json::object();
    server["address"] = server_ip;
    // Fixed here rather than taken from the link. The summary line in _parse_vless_config spells
    // out 443 as well, so the two change together.
    server["port"] = 443;
    server["users"] = Json::array({user});

    // These values have to agree with the server's own setup: the public key pairs with its
    // private key, and it must accept the server name and short id.
    Json reality = Json::object();
    reality["show"] = false;
    reality["fingerprint"] = fp;
    reality["serverName"] = sni;
    reality["publicKey"] = pbk;
    reality["shortId"] = sid;
    reality["spiderX"] = "/";
    Json stream = Json::object();
    stream["network"] = "tcp";
    stream["security"] = "reality";
    stream["realitySettings"] = std::move(reality);

    Json proxy = Json::object();
    proxy["tag"] = "proxy";
    proxy["protocol"] = "vless";
    proxy["settings"] = Json{{"vnext", Json::array({server})}};
    proxy["streamSettings"] = std::move(stream);
    // The routing rules name "direct" and "block"; the core refuses rules
    // whose outbound doesn't exist.
    Json direct = Json::object();
    direct["tag"] = "direct";
    direct["protocol"] = "freedom";
    Json block = Json::object();
    block["tag"] = "block";
    block["protocol"] = "blackhole";
    // The proxy stays first because the core sends traffic that matches no rule to the first
    // outbound.
    doc["outbounds"] = Json::array({proxy, direct, block});

    Json routing = Json::object();
    // A domain that matches no rule is resolved and its addresses are tried against the rules
    // again, so a site absent from geosite:cn but hosted in geoip:cn still goes direct.
    routing["domainStrategy"] = "IPIfNonMatch";
    // The first matching rule wins: a domain listed in both geosite:cn and the ad category goes
    // direct and is not blocked.
    routing["rules"] = Json::array({
        rule("direct", "domain", Json::array({"geosite:cn"})),
        rule("direct", "ip", Json::array({"geoip:private", "geoip:cn"})),
        rule("block", "domain", Json::array({"geosite:category-ads-all"})),
    });
    doc["routing"] = std::move(routing);
    return doc;
}

// For a catch (...) handler, which has no exception object to describe.
void record_unknown_failure() { analytics::record_failure("UnknownError", "unknown failure"); }

}  // namespace

// An empty result means no configuration, whatever the cause. Expected gaps (no link, no server
// IP) return early from the lambda after their own event; exceptions come back as `failure` and
// are reported at the end.
std::optional<Json> XrayBackend::generate_xray_config_from_server(const std::optional<Json>& server_data,
                                                                  const std::optional<std::string>& subscription_link) {
    std::string failure;
    std::optional<Json> config;
    const bool built = backend_detail::attempt([&] {
        const bool has_link = subscription_link && !subscription_link->empty();
        const bool has_server = server_data && !server_data->is_null() && !server_data->empty();
        // The event tells three cases apart: absent, null or empty data gives "none", data without
        // a name gives "unknown", otherwise the name is passed on as stored.
        Json server_name = "none";
        if (has_server) {
            server_name = "unknown";
            if (server_data->is_object() && server_data->contains("name")) server_name = (*server_data)["name"];
        }
        analytics::record_event("config_generation_started", {{"has_subscription_link", has_link},
                                                              {"has_server_data", has_server},
                                                              {"server_name", server_name}});
        if (!has_link) {
            analytics::record_event("config_generation_no_link");
            return;
        }
        // An empty record {} passes this check, although has_server is false for it, and ends at
        // the missing IP below.
        if (!server_data || !server_data->is_object()) throw std::invalid_argument("server data is not a record");
        const auto ip = server_data->find("ip_address");
        // The end() test comes first because the later ones dereference the iterator. Missing,
        // null and "" count as no IP; another type, such as a number, throws below and takes the
        // error path instead.
        if (ip == server_data->end() || ip->is_null() || (ip->is_string() && ip->get_ref<const std::string&>().empty())) {
            log("No server IP found in server data");
            analytics::record_event("config_generation_failed", {{"error", "No server IP found in server data"}});
            return;
        }
        if (!ip->is_string()) throw std::invalid_argument("server ip_address is not text");
        const std::string server_ip = ip->get<std::string>();

        // An empty result was already reported by the parser, so nothing is added here. Running
        // out of ports arrives as an exception instead.
        config = _parse_vless_config(*subscription_link, server_ip);
        if (config) analytics::record_event("config_generation_success", {{"config_type", "vless_reality_tcp"}, {"server_ip", server_ip}});
    }, failure);
    // True after the early returns too; `config` is then still empty and the caller gets nullopt
    // without a second report.
    if (built) return config;
    backend_detail::guarded([&] {
        log("Error generating config: " + failure);
        analytics::record_event("config_generation_error", {{"error", failure}});
    });
    return std::nullopt;
}

std::optional<Json> XrayBackend::_parse_vless_config(const std::string& vless_link, const std::string& server_ip) {
    std::string failure;
    std::string detail;
    try {
        const VlessLink link = VlessLink::parse(vless_link);
        const std::string sni = link.param("sni", "");
        const std::string fp = link.param("fp", "chrome");
        const std::string pbk = link.param("pbk", "");
        const std::string sid = link.param("sid", "");

        const int http_port = _find_available_port(kPortRangeStart, kPortRangeEnd);
        impl_->http_port = http_port;
        impl_->socks_port = http_port + 1;

        Json doc = build_document(server_ip, link.user_id(), sni, fp, pbk, sid, http_port, http_port + 1);

        write_line("Generated VLESS Reality TCP config for: " + server_ip + ":443");
        write_line("SOCKS5 proxy: 127.0.0.1:" + std::to_string(http_port + 1));
        write_line("HTTP proxy: 127.0.0.1:" + std::to_string(http_port));
        write_line("UUID: " + mask_value(link.user_id()));
        write_line("SNI: " + sni + ", Fingerprint: " + fp);
        analytics::record_event("vless_config_parsed", {{"server_ip", server_ip},
                                                        {"sni", sni},
                                                        {"fingerprint", fp},
                                                        {"has_public_key", !pbk.empty()},
                                                        {"has_short_id", !sid.empty()},
                                                        {"socks_port", http_port + 1},
                                                        {"http_port", http_port}});
        return doc;
    } catch (const NoFreePortError&) {
        throw;  // not the link's fault: the builder's own failure path
    } catch (const VlessLinkError& e) {
        failure = e.what();
        detail = std::string("VlessLinkError in _parse_vless_config while ") + e.where() + ": " + e.what();
        try {
            analytics::record_failure(e);
        } catch (...) {
        }
    } catch (const std::exception& e) {
        failure = e.what();
        detail = std::string("failure in _parse_vless_config: ") + e.what();
        try {
            analytics::record_failure(e);
        } catch (...) {
        }
    } catch (...) {
        failure = "unknown failure";
        detail = "unknown failure in _parse_vless_config";
        try {
            record_unknown_failure();
        } catch (...) {
        }
    }
    try {
        log("Error parsing VLESS config: " + failure);
        write_line("Detailed error: " + detail);
        analytics::record_event("vless_config_parse_error", {{"error", failure}, {"server_ip", server_ip}});
    } catch (...) {
    }
    return std::nullopt;
}

// Works on a copy, so the configuration handed to the core keeps its real values. After the
// general masking, it walks outbounds, settings, vnext and users to mask each user id. Shapes are
// checked at every level because indexing a wrong type throws; outbounds without settings, such as
// "direct" and "block", are skipped.
Json printable_config(const Json& config) {
    Json copy = mask_secret_fields(config);
    if (copy.contains("outbounds") && copy["outbounds"].is_array()) {
        for (auto& outbound : copy["outbounds"]) {
            if (!outbound.is_object() || !outbound.contains("settings")) continue;
            auto& settings = outbound["settings"];
            if (!settings.is_object() || !settings.contains("vnext") || !settings["vnext"].is_array()) continue;
            for (auto& server : settings["vnext"]) {
                if (!server.is_object() || !server.contains("users") || !server["users"].is_array()) continue;
                for (auto& user : server["users"]) {
                    if (user.is_object() && user.contains("id")) user["id"] = std::string(kMask);
                }
            }
        }
    }
    return copy;
}

// Returns the lower port of a free pair, scanning upwards first and drawing at random only when
// the range is exhausted. If 20000 is free but 20001 is taken, both are passed over and 20002 is
// tried next.
int XrayBackend::_find_available_port(int start_port, int end_port) {
    for (int port = start_port; port <= end_port; ++port) {
        if (pair_is_free(port)) {
            analytics::record_event("port_allocation", {{"port", port}, {"range_start", start_port}, {"range_end", end_port}});
            return port;
        }
    }
    const auto& draw = impl_->facilities.random_port;
    // One generator per thread, seeded on first use, so concurrent calls share no state and need
    // no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    for (int attempt = 0; attempt < kRandomPortDraws; ++attempt) {
        const int port = draw ? draw(kRandomPortLow, kRandomPortHigh)
                              : std::uniform_int_distribution<int>(kRandomPortLow, kRandomPortHigh)(generator);
        // The range is checked again because a supplied `draw` need not respect the bounds it is
        // given. A rejected number still uses up one of the draws.
        if (port >= kRandomPortLow && port <= kRandomPortHigh && pair_is_free(port)) {
            analytics::record_event("port_allocation_random", {{"random_port", port}});
            return port;
        }
    }
    // The text shows end_port + 1, the last port the scan could have needed: a range of 20000 to
    // 20010 reads "20000-20011".
    throw NoFreePortError("no free pair of ports for the core: " + std::to_string(start_port) + "-" +
                          std::to_string(end_port + 1) + " and " + std::to_string(kRandomPortDraws) +
                          " random pairs are taken");
}

}  // namespace kavri
