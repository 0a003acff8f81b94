#include "platform/port_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kavri::platform {
namespace {

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

bool can_bind_loopback(int port) {
    if (port < 0 || port > 65535 || !winsock_ready()) return false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return bound;
}

}  // namespace kavri::platform
