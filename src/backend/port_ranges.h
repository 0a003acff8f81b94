#pragma once
// The ports the configuration builder gives the core's HTTP inbound (SOCKS
// takes the next one): the search range first, then random draws.

#include <string>

namespace kavri {

constexpr int kCorePortRangeStart = 8080;
constexpr int kCorePortRangeEnd = 8180;
// The SOCKS inbound takes the drawn port plus one, which must stay a port.
constexpr int kCoreRandomPortLow = 10000;
constexpr int kCoreRandomPortHigh = 65534;

// "127.0.0.1:<port>" with a port the configuration builder hands out: the
// search range or the random fallback (HTTP ports, as the proxy names them).
inline bool names_one_of_our_ports(const std::string& server) {
    const std::string host = "127.0.0.1:";
    if (server.compare(0, host.size(), host) != 0) return false;
    const std::string digits = server.substr(host.size());
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const int port = std::stoi(digits);
    return (port >= kCorePortRangeStart && port <= kCorePortRangeEnd) ||
           (port >= kCoreRandomPortLow && port <= kCoreRandomPortHigh);
}

}  // namespace kavri
