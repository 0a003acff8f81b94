#pragma once
// The ports the configuration builder gives the core's HTTP inbound (SOCKS
// takes the next one): the search range first, then random draws.

namespace kavri {

constexpr int kCorePortRangeStart = 8080;
constexpr int kCorePortRangeEnd = 8180;
// The SOCKS inbound takes the drawn port plus one, which must stay a port.
constexpr int kCoreRandomPortLow = 10000;
constexpr int kCoreRandomPortHigh = 65534;

}  // namespace kavri
