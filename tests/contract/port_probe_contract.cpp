// The loopback port probes (platform/port_probe.h) on either system: whether
// the core could listen on a port, whether something accepts there, and who
// listens there.
#include "contract_fixture.h"

#include "platform/port_probe.h"

#include <gtest/gtest.h>

using namespace kavri::platform;
using namespace kavri::contract;

namespace {

// Wine keeps every socket in its server process and names no owner (pid 0
// on every row): there the owner can only be told from nobody.
ListenerOwner as_named(ListenerOwner owner) { return under_wine() ? ListenerOwner::Unknown : owner; }

// A process that isn't this one: Linux ids are handed out one by one, and
// Windows ids are multiples of four, so neither gives this one to a
// process of ours.
long not_this_process() { return own_pid() + 4; }

}  // namespace

TEST(PortProbe, APortInUseOnLoopbackOrEveryAddressCantBeBound) {
    const struct {
        const char* what;
        const char* address;
        bool listening;
    } cases[] = {
        {"listener on 127.0.0.1", "127.0.0.1", true},
        {"bound, not listening, on 127.0.0.1", "127.0.0.1", false},
        {"listener on every address", "0.0.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPort held(c.address, c.listening);
        EXPECT_FALSE(can_bind_loopback(held.port()));
    }
}

TEST(PortProbe, AFreePortBindsAndTheProbeHoldsNothing) {
    HeldPort held("127.0.0.1", true);
    const int port = held.port();
    held.release();
    // The probe closes its socket at once: probing twice both succeed, and
    // the port can be taken right after.
    EXPECT_TRUE(can_bind_loopback(port));
    EXPECT_TRUE(can_bind_loopback(port));
    EXPECT_TRUE(plain_bind_succeeds(port));
}

TEST(PortProbe, NumbersOutsideThePortRangeAreNeverBindable) {
    for (int port : {-1, 65536, 70000}) EXPECT_FALSE(can_bind_loopback(port)) << port;
}

TEST(PortProbe, TheAcceptProbeTellsAListenerFromAClosedPort) {
    HeldPort held("127.0.0.1", true);
    const int port = held.port();
    EXPECT_TRUE(loopback_accepts(port));
    held.release();
    EXPECT_FALSE(loopback_accepts(port));
    EXPECT_FALSE(loopback_accepts(0));
}

TEST(ListenerOwner, AListenerOfThisProcessIsItsOwnAndNoOtherProcesss) {
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(address);
        HeldPort listener(address, true);
        EXPECT_EQ(loopback_listener_owner(listener.port(), own_pid()), as_named(ListenerOwner::Process));
        EXPECT_EQ(loopback_listener_owner(listener.port(), not_this_process()), as_named(ListenerOwner::Other));
        // A connection to it is no second listener.
        ASSERT_TRUE(loopback_accepts(listener.port()));
        EXPECT_EQ(loopback_listener_owner(listener.port(), not_this_process()), as_named(ListenerOwner::Other));
    }
}

TEST(ListenerOwner, APortAnotherProcessListensOnIsNotOurs) {
    auto child = start_child({"listen"});
    auto out = child->take_output();
    std::string line;
    ASSERT_TRUE(out->read_line(line));
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    const int port = std::stoi(line.substr(5));
    EXPECT_EQ(loopback_listener_owner(port, own_pid()), as_named(ListenerOwner::Other));
    EXPECT_EQ(loopback_listener_owner(port, child->pid()), as_named(ListenerOwner::Process));

    child->force_termination();
    ASSERT_TRUE(child->wait_for_exit(kBound));
    // Its socket went with it.
    EXPECT_EQ(loopback_listener_owner(port, child->pid()), ListenerOwner::Nobody);
}

TEST(ListenerOwner, APortWithoutAListenerBelongsToNobody) {
    int port = 0;
    {
        HeldPort listener("127.0.0.1", true);
        port = listener.port();
    }
    EXPECT_EQ(loopback_listener_owner(port, own_pid()), ListenerOwner::Nobody);
}

// The core's traffic reaches a listener at 127.0.0.1 or at every address;
// one at another loopback address is not on the proxy's address.
TEST(ListenerOwner, AListenerAtAnotherLoopbackAddressIsNobodys) {
    HeldPort listener("127.0.0.2", true);
    ASSERT_GT(listener.port(), 0);
    EXPECT_EQ(loopback_listener_owner(listener.port(), own_pid()), ListenerOwner::Nobody);
}
