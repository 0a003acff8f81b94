#include "platform/port_probe.h"

#include "platform/windows/listener_table.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

namespace kavri::platform {
namespace {

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Windows retries a refused loopback connection for about two seconds before
// it reports the refusal; a port that doesn't answer within this counts as not
// accepting yet, and the caller asks again.
constexpr long kConnectWaitUs = 100 * 1000;

}  // namespace

// No address-reuse option: the core's listener takes none on Windows, a port
// in TIME_WAIT binds without it, and SO_REUSEADDR there would let the bind
// succeed on a port that another program is listening on.
bool can_bind_loopback(int port) {
    if (port < 0 || port > 65535 || !winsock_ready()) return false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    const sockaddr_in addr = loopback(port);
    const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return bound;
}

bool loopback_accepts(int port) {
    if (port <= 0 || port > 65535 || !winsock_ready()) return false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    const sockaddr_in addr = loopback(port);
    bool accepted = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!accepted && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{0, kConnectWaitUs};
        accepted = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
    }
    closesocket(s);
    return accepted;
}

ListenerOwner owner_in_listener_table(const MIB_TCPTABLE_OWNER_PID& table, int port, long pid) {
    bool other = false, unnamed = false;
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table.table[i];
        const u_long address = ntohl(row.dwLocalAddr);
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        if (address != INADDR_LOOPBACK && address != INADDR_ANY) continue;
        if (static_cast<long>(row.dwOwningPid) == pid) return ListenerOwner::Process;
        // Process 0 (the idle process) holds no sockets: a row naming it
        // only says the system didn't know the owner (Wine gives every row
        // that). Taking it for another program would fail every start.
        (row.dwOwningPid == 0 ? unnamed : other) = true;
    }
    if (other) return ListenerOwner::Other;
    return unnamed ? ListenerOwner::Unknown : ListenerOwner::Nobody;
}

ListenerOwner loopback_listener_owner(int port, long pid) {
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 1024);
            continue;
        }
        if (rc != NO_ERROR) return ListenerOwner::Unknown;
        return owner_in_listener_table(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data()), port, pid);
    }
    return ListenerOwner::Unknown;
}

}  // namespace kavri::platform
