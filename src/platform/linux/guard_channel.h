#pragma once
// The messages between the client and its guard on Linux: datagrams of one
// socketpair (SOCK_SEQPACKET keeps their bounds and carries the core's pidfd
// as SCM_RIGHTS).

#include <cstddef>
#include <string_view>

namespace kavri::platform {

constexpr std::string_view kCore = "core";
constexpr std::string_view kProxyPrefix = "proxy ";
constexpr std::string_view kBeforePrefix = "before ";
constexpr std::string_view kRelease = "release";
constexpr size_t kMaxMessage = 16384;

// The program the guard hands the proxy over to once the client is gone,
// beside the guard.
constexpr const char* kProxyOffProgram = "kavrivpn-proxy-off";

}  // namespace kavri::platform
