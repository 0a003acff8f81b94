#include "engine_fixture.h"
#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kavri;
using namespace kavri::test;

namespace {

// The address differs from every host used in the links, so a document that took its address from
// the link would not match.
const Json kServer = Json{{"name", "Frankfurt-1"}, {"country", "DE"}, {"ip_address", "127.0.0.9"}};

// Values as they must appear in the JSON text, already escaped, because expected_text pastes them
// in unchanged.
struct Reality {
    std::string id, sni, fp, pbk, sid;
};

// The serialised document, spelled out: key order, separators and escaping
// are what is being checked.
std::string expected_text(const std::string& ip, const Reality& r, int http_port) {
    // The socks port is derived, not passed: an HTTP port of 8080 puts 8081 in the first inbound.
    // The outbound port is the literal 443 whatever port the link names.
    return R"({"log": {"loglevel": "warning"}, "stats": {}, "inbounds": [{"tag": "socks", "port": )" +
           std::to_string(http_port + 1) +
           R"(, "listen": "127.0.0.1", "protocol": "socks", "sniffing": {"enabled": true, "destOverride": ["http", "tls"]}, "settings": {"auth": "noauth", "udp": true}}, {"tag": "http", "port": )" +
           std::to_string(http_port) +
           R"(, "listen": "127.0.0.1", "protocol": "http", "sniffing": {"enabled": true, "destOverride": ["http", "tls"]}, "settings": {"allowTransparent": false}}], "outbounds": [{"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": ")" +
           ip + R"(", "port": 443, "users": [{"id": ")" + r.id +
           R"(", "encryption": "none", "flow": ""}]}]}, "streamSettings": {"network": "tcp", "security": "reality", "realitySettings": {"show": false, "fingerprint": ")" +
           r.fp + R"(", "serverName": ")" + r.sni + R"(", "publicKey": ")" + r.pbk + R"(", "shortId": ")" + r.sid +
           R"(", "spiderX": "/"}}}, {"tag": "direct", "protocol": "freedom"}, {"tag": "block", "protocol": "blackhole"}], "routing": {"domainStrategy": "IPIfNonMatch", "rules": [{"type": "field", "outboundTag": "direct", "domain": ["geosite:cn"]}, {"type": "field", "outboundTag": "direct", "ip": ["geoip:private", "geoip:cn"]}, {"type": "field", "outboundTag": "block", "domain": ["geosite:category-ads-all"]}]}})";
}

// Holds a loopback port for as long as it lives, listening as a core does
// (with SO_REUSEADDR, so a port in TIME_WAIT can be held too: the port
// choice would count such a port as free).
class HeldPort {
public:
    // If socket() fails, fd_ is -1, the later bind fails too and held_ stays false, so a failed
    // hold shows up through held() and not as an exception.
    explicit HeldPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Listening matters as much as binding: on Linux, two sockets with SO_REUSEADDR can both
        // bind one port while neither listens, so bind alone would not keep others out.
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~HeldPort() { ::close(fd_); }
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// The first port of the range that binds together with the next one.
int first_free_port() {
    // Both ends count, so the last try is 8180 together with 8181 for socks. The answer is a
    // snapshot, since nothing keeps the port reserved after the return; -1 means no pair was free.
    for (int p = 8080; p <= 8180; ++p)
        if (platform::can_bind_loopback(p) && platform::can_bind_loopback(p + 1)) return p;
    return -1;
}

}  // namespace

class LinkGrammar : public EngineTest {};

TEST_F(LinkGrammar, EachLinkGivesTheWholeExpectedDocument) {
    const struct {
        const char* what;
        std::string link;
        Reality expected;
    } cases[] = {
        {"other host and port in the link, a label, no fp, no sid",
         "vless://uuid-1@other.example:8443?type=tcp&security=reality&sni=example.com&pbk=PUBKEY#My Label",
         {"uuid-1", "example.com", "chrome", "PUBKEY", ""}},
        {"no prefix", "uuid-2@h:1?sni=s.example&fp=firefox&pbk=k&sid=ab12", {"uuid-2", "s.example", "firefox", "k", "ab12"}},
        {"prefix in the middle too", "vless://uuid-3vless://@h?sni=x.vless://y", {"uuid-3", "x.y", "chrome", "", ""}},
        {"prefix in capitals stays", "VLESS://id@h?sni=s", {"VLESS://id", "s", "chrome", "", ""}},
        {"split at the first = only", "id@h?sni=a=b&pbk=p", {"id", "a=b", "chrome", "p", ""}},
        {"percent escapes kept", "id@h?sni=www%2Eexample%2Ecom&pbk=a%2Bb", {"id", "www%2Eexample%2Ecom", "chrome", "a%2Bb", ""}},
        {"a key twice keeps the last", "id@h?sni=first&fp=edge&sni=second", {"id", "second", "edge", "", ""}},
        {"sid given empty", "id@h?pbk=k&sid=", {"id", "", "chrome", "k", ""}},
        {"fp given empty is no default", "id@h?fp=", {"id", "", "", "", ""}},
        {"empty user id", "@h?sni=s", {"", "s", "chrome", "", ""}},
        {"fragment holding ? and @ is dropped", "id@h?sni=s#label?x=@y", {"id", "s", "chrome", "", ""}},
        {"non-ASCII raw, quotes escaped", "id@h?sni=пример.рф&pbk=a\"b\\c", {"id", "пример.рф", "chrome", "a\\\"b\\\\c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto doc = engine().generate_xray_config_from_server(kServer, c.link);
        ASSERT_TRUE(doc.has_value());
        ASSERT_TRUE(engine().current_http_port().has_value());
        // Which port is free is the port tests' business; here it only has to
        // be the one the engine keeps.
        const int port = *engine().current_http_port();
        EXPECT_EQ(engine().current_socks_port(), port + 1);
        EXPECT_EQ(serialise_config(*doc), expected_text("127.0.0.9", c.expected, port));
    }
}

TEST_F(LinkGrammar, BrokenLinksFailAndLeaveThePortsAsTheyWere) {
    ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, "id@h?sni=s"));
    const auto http = engine().current_http_port();
    const auto socks = engine().current_socks_port();
    const auto port_events_before = events_.count("port_allocation") + events_.count("port_allocation_random");

    const std::string broken[] = {
        "id@h?sni=s&",        // trailing "&"
        "id@h?",              // empty query
        "id@h:443",           // no "?"
        "nohost?sni=s",       // no "@"
        "id@h?sni=s&&pbk=k",  // two "&" in a row
        "id@h?flag",          // a piece without "="
        "id#@h?sni=s",        // the "@" only in the label
        "vless://",           // nothing left
    };
    for (const auto& link : broken) {
        SCOPED_TRACE(link);
        log_ = std::make_shared<LineLog>();
        engine().set_log_callback([lines = log_](const std::string& l) { lines->add(l); });
        EXPECT_FALSE(engine().generate_xray_config_from_server(kServer, link).has_value());
        EXPECT_EQ(engine().current_http_port(), http);
        EXPECT_EQ(engine().current_socks_port(), socks);
        EXPECT_EQ(log_->count_containing("] Error parsing VLESS config: "), 1u);
    }
    EXPECT_GE(plain_->count_containing("Detailed error: "), std::size(broken));

    EXPECT_EQ(events_.count("vless_config_parse_error"), std::size(broken));
    EXPECT_EQ(events_.count("port_allocation") + events_.count("port_allocation_random"), port_events_before);
    EXPECT_EQ(events_.first("vless_config_parse_error")["server_ip"], "127.0.0.9");
    EXPECT_EQ(events_.count("config_generation_success"), 1u);
}

class ConfigBuild : public EngineTest {};

TEST_F(ConfigBuild, SuccessfulBuildRecordsItsEventsInOrderAndMasksTheUserId) {
    const auto doc = engine().generate_xray_config_from_server(kServer, "vless://secret-user-77@h?sni=s.example&pbk=k");
    ASSERT_TRUE(doc);
    const int port = *engine().current_http_port();
    for (const auto& line : plain_->lines()) EXPECT_EQ(line.find("secret-user-77"), std::string::npos) << line;
    EXPECT_GE(plain_->wait_for("Generated VLESS Reality TCP config for: 127.0.0.9:443", {}), 0);
    EXPECT_GE(plain_->wait_for("SOCKS5 proxy: 127.0.0.1:" + std::to_string(port + 1), {}), 0);
    EXPECT_GE(plain_->wait_for("HTTP proxy: 127.0.0.1:" + std::to_string(port), {}), 0);
    EXPECT_GE(plain_->wait_for("UUID: ***", {}), 0);
    EXPECT_GE(plain_->wait_for("SNI: s.example, Fingerprint: chrome", {}), 0);

    std::vector<std::string> build_events;
    for (const auto& e : events_.events())
        if (e.name != "backend_initialized" && e.name != "backend_module_loaded") build_events.push_back(e.name);
    EXPECT_EQ(build_events, (std::vector<std::string>{"config_generation_started", "port_allocation",
                                                      "vless_config_parsed", "config_generation_success"}));
    const Json started = events_.first("config_generation_started");
    EXPECT_EQ(started["has_subscription_link"], true);
    EXPECT_EQ(started["has_server_data"], true);
    EXPECT_EQ(started["server_name"], "Frankfurt-1");
    const Json allocation = events_.first("port_allocation");
    EXPECT_EQ(allocation["port"], port);
    EXPECT_EQ(allocation["range_start"], 8080);
    EXPECT_EQ(allocation["range_end"], 8180);
    const Json parsed = events_.first("vless_config_parsed");
    EXPECT_EQ(parsed["server_ip"], "127.0.0.9");
    EXPECT_EQ(parsed["sni"], "s.example");
    EXPECT_EQ(parsed["fingerprint"], "chrome");
    EXPECT_EQ(parsed["has_public_key"], true);
    EXPECT_EQ(parsed["has_short_id"], false);
    EXPECT_EQ(parsed["http_port"], port);
    EXPECT_EQ(parsed["socks_port"], port + 1);
    const Json success = events_.first("config_generation_success");
    EXPECT_EQ(success["config_type"], "vless_reality_tcp");
    EXPECT_EQ(success["server_ip"], "127.0.0.9");
}

TEST_F(ConfigBuild, NoLinkWinsOverAMissingAddressAndLogsNothing) {
    EXPECT_FALSE(engine().generate_xray_config_from_server(Json{{"name", "x"}}, std::nullopt));
    EXPECT_FALSE(engine().generate_xray_config_from_server(std::nullopt, std::string()));
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(engine().current_http_port().has_value());
    EXPECT_EQ(events_.count("config_generation_no_link"), 2u);
    EXPECT_EQ(events_.first("config_generation_started")["server_name"], "x");
}

TEST_F(ConfigBuild, RecordWithoutAnAddressNeverReachesThePortChoice) {
    for (const Json& server : {Json{{"name", "no-ip"}}, Json{{"name", "empty"}, {"ip_address", ""}}})
        EXPECT_FALSE(engine().generate_xray_config_from_server(server, "id@h?sni=s"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"No server IP found in server data",
                                                    "No server IP found in server data"}));
    EXPECT_FALSE(engine().current_http_port().has_value());
    EXPECT_EQ(events_.count("config_generation_failed"), 2u);
    EXPECT_EQ(events_.first("config_generation_failed")["error"], "No server IP found in server data");
    EXPECT_EQ(events_.count("port_allocation") + events_.count("port_allocation_random"), 0u);
}

TEST_F(ConfigBuild, LinkWithoutAServerRecordIsAnErrorNotAThrow) {
    // No record, a record that is not an object, and an address that is not a string all end as
    // config_generation_error, whereas a missing or empty address in an object is
    // config_generation_failed.
    for (const std::optional<Json>& server : {std::optional<Json>(), std::optional<Json>(Json::array({1, 2})),
                                              std::optional<Json>(Json{{"ip_address", 42}})})
        EXPECT_FALSE(engine().generate_xray_config_from_server(server, "id@h?sni=s"));
    EXPECT_EQ(log_->count_containing("] Error generating config: "), 3u);
    EXPECT_EQ(events_.count("config_generation_error"), 3u);
    EXPECT_EQ(events_.first("config_generation_started")["server_name"], "none");
}

class PortChoice : public EngineTest {};

TEST_F(PortChoice, TwoBuildsInARowBothTakeTheFirstFreePort) {
    // Other tests bind ports in the range at the same time: an attempt counts
    // only when the first free port stayed the same around the two builds.
    for (int attempt = 0; attempt < 30; ++attempt) {
        const int before = first_free_port();
        ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, "id@h?sni=s"));
        const int first = *engine().current_http_port();
        ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, "id@h?sni=s"));
        const int second = *engine().current_http_port();
        if (before != first_free_port() || before < 0) continue;
        EXPECT_EQ(first, before);
        EXPECT_EQ(second, before);
        return;
    }
    FAIL() << "the port range never stayed still long enough to check";
}

TEST_F(PortChoice, AllCandidatesBusyGivesARandomPortOutsideTheRange) {
    // Every candidate is held here or by someone else. A port someone else
    // frees during the build would be a fair choice, so such a round is
    // tried again; a round in which every port stayed busy must draw.
    std::vector<std::unique_ptr<HeldPort>> held(101);
    for (int round = 0; round < 20; ++round) {
        for (int p = 8080; p <= 8180; ++p) {
            auto& h = held[static_cast<size_t>(p - 8080)];
            if (!h || !h->held()) h = std::make_unique<HeldPort>(p);
        }
        ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, "id@h?sni=s"));
        const int port = *engine().current_http_port();
        if (port >= 8080 && port <= 8180) {
            EXPECT_FALSE(held[static_cast<size_t>(port - 8080)]->held()) << "chose a port this test holds: " << port;
            continue;
        }
        EXPECT_GE(port, 10000);
        EXPECT_LE(port, 65534);
        EXPECT_EQ(engine().current_socks_port(), port + 1);
        const Json drawn_event = events_.last("port_allocation_random");
        for (int i = 0; i < 50; ++i) {
            const int drawn = engine()._find_available_port(8080, 8180);
            if (drawn >= 8080 && drawn <= 8180) continue;  // freed meanwhile
            EXPECT_GE(drawn, 10000);
            EXPECT_LE(drawn, 65534);
        }
        EXPECT_EQ(drawn_event["random_port"], port);
        return;
    }
    FAIL() << "ports in the range kept coming free";
}
