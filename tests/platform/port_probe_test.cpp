#include "platform/port_probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using kavri::platform::can_bind_loopback;

namespace {

// A listener on an ephemeral port at `address`; returns the fd and sets
// `port`.
int listen_at(in_addr_t address, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int listen_somewhere(int& port) { return listen_at(htonl(INADDR_LOOPBACK), port); }

}  // namespace

TEST(PortProbe, BusyPortCantBeBoundAndTheProbeHoldsNothing) {
    int port = 0;
    const int fd = listen_somewhere(port);
    EXPECT_FALSE(can_bind_loopback(port));
    ::close(fd);
    // The probe closes its socket at once: probing twice both succeed.
    EXPECT_TRUE(can_bind_loopback(port));
    EXPECT_TRUE(can_bind_loopback(port));
}

TEST(PortProbe, OutOfRangePortsAreNeverBindable) {
    EXPECT_FALSE(can_bind_loopback(-1));
    EXPECT_FALSE(can_bind_loopback(65536));
}

TEST(PortProbe, AcceptProbeTellsAListenerFromAClosedPort) {
    int port = 0;
    const int fd = listen_somewhere(port);
    EXPECT_TRUE(kavri::platform::loopback_accepts(port));
    ::close(fd);
    EXPECT_FALSE(kavri::platform::loopback_accepts(port));
    EXPECT_FALSE(kavri::platform::loopback_accepts(0));
}

TEST(PortProbe, TheListenersOwnerIsFoundByProcess) {
    using kavri::platform::ListenerOwner;
    using kavri::platform::loopback_listener_owner;
    int port = 0;
    const int fd = listen_somewhere(port);
    EXPECT_EQ(loopback_listener_owner(port, ::getpid()), ListenerOwner::Process);
    EXPECT_EQ(loopback_listener_owner(port, ::getppid()), ListenerOwner::Other);
    ::close(fd);
    EXPECT_EQ(loopback_listener_owner(port, ::getpid()), ListenerOwner::Nobody);
}

// The listener the core's traffic would reach: one at 127.0.0.1 or at every
// address; one at another loopback address is not on the proxy's address.
TEST(PortProbe, OnlyAListenerTheProxyAddressReachesCounts) {
    using kavri::platform::ListenerOwner;
    using kavri::platform::loopback_listener_owner;
    const struct {
        const char* address;
        ListenerOwner owner;
    } cases[] = {{"127.0.0.1", ListenerOwner::Process},
                 {"0.0.0.0", ListenerOwner::Process},
                 {"127.0.0.2", ListenerOwner::Nobody}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        int port = 0;
        const int fd = listen_at(inet_addr(c.address), port);
        ASSERT_GT(port, 0);
        EXPECT_EQ(loopback_listener_owner(port, ::getpid()), c.owner);
        // A connection to it is no second listener.
        if (c.owner == ListenerOwner::Process) {
            ASSERT_TRUE(kavri::platform::loopback_accepts(port));
            EXPECT_EQ(loopback_listener_owner(port, ::getppid()), ListenerOwner::Other);
        }
        ::close(fd);
    }
}
