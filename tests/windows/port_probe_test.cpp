/*
 * Probes loopback ports whose state the test controls by holding a socket on them or letting it
 * go. The system picks the ports, so no fixed number can clash with another program. In the tests
 * that open sockets, Winsock is started first and outlives them.
 */
#include "platform/port_probe.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

using kavri::platform::can_bind_loopback;

namespace {

// Declared before any socket in a test, so it is destroyed last and cleanup runs after the sockets
// are closed.
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A TCP socket bound to `address` on a port the system picks; listening when asked.
class HeldPort {
public:
    HeldPort(ULONG address, bool listen_on_it) {
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        // Port 0 asks the system for a free one; getsockname below reads back which it chose.
        a.sin_port = 0;
        EXPECT_EQ(bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
        int len = sizeof a;
        getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listen_on_it) {
            EXPECT_EQ(listen(s_, 1), 0);
        }
    }
    ~HeldPort() { release(); }
    void release() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        // Marks the socket as gone, so the destructor doesn't close it again after an explicit
        // release.
        s_ = INVALID_SOCKET;
    }
    int port() const { return port_; }

private:
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
};

}  // namespace

TEST(PortProbe, APortInUseOnLoopbackOrEveryAddressCantBeBound) {
    Winsock ws;
    struct Case {
        const char* what;
        ULONG address;
        bool listening;
    } cases[] = {
        {"listener on 127.0.0.1", INADDR_LOOPBACK, true},
        {"bound, not listening, on 127.0.0.1", INADDR_LOOPBACK, false},
        {"listener on every address", INADDR_ANY, true},
    };
    for (const Case& c : cases) {
        HeldPort held(c.address, c.listening);
        EXPECT_FALSE(can_bind_loopback(held.port())) << c.what;
    }
}

TEST(PortProbe, AFreePortBindsAndIsLeftFree) {
    Winsock ws;
    HeldPort held(INADDR_LOOPBACK, false);
    const int port = held.port();
    held.release();
    EXPECT_TRUE(can_bind_loopback(port));
    // The probe closed its socket: the port can be taken at once, twice over.
    EXPECT_TRUE(can_bind_loopback(port));
    // Binds directly rather than through the probe, so the result doesn't rest on the code under
    // test.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
    closesocket(s);
}

TEST(PortProbe, NumbersOutsideThePortRangeAreNeverBindable) {
    // Cut to 16 bits these would become valid ports: -1 gives 65535, 65536 gives 0 (any free port)
    // and 70000 gives 4464. The range must be checked before the conversion.
    for (int port : {-1, 65536, 70000})
        EXPECT_FALSE(can_bind_loopback(port)) << port;
}
