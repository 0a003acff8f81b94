// Who holds a loopback port's listening socket, read from the system's TCP
// table with owning process ids: the core's readiness counts only when the
// core itself listens, never another program that took its port.
// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>

#include "platform/port_probe.h"
#include "platform/windows/listener_table.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using kavri::platform::ListenerOwner;
using kavri::platform::loopback_listener_owner;

namespace {

// A listening socket of this process on `address`, at a free port.
class OwnListener {
public:
    explicit OwnListener(u_long address) {
        WSADATA data;
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(address);
        int size = sizeof addr;
        ok_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(socket_, 8) == 0 && getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
        port_ = ok_ ? ntohs(addr.sin_port) : 0;
    }
    ~OwnListener() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool ok_ = false;
    int port_ = 0;
};

// The system's listener rows at `port` ("address:port pid" each), for the
// failure messages.
std::string rows_at(int port) {
    std::vector<unsigned char> buffer(1 << 20);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return "(no table)";
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    std::string rows = "listeners at " + std::to_string(port) + ":";
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        rows += " " + std::to_string(ntohl(row.dwLocalAddr)) + " pid " + std::to_string(row.dwOwningPid);
    }
    return rows;
}

long own_pid() { return static_cast<long>(GetCurrentProcessId()); }

// The test child listening on a free loopback port, and that port.
struct ListeningChild {
    std::unique_ptr<kavri::platform::ChildProcess> process;
    int port = 0;
};

ListeningChild start_listening_child() {
    ListeningChild child;
    child.process = kavri::platform::ChildProcess::start(kavri::wintest::test_child_program(), {"listen"});
    auto out = child.process->take_output();
    std::string line;
    if (out->read_line(line) && line.rfind("port ", 0) == 0) child.port = std::stoi(line.substr(5));
    return child;
}

}  // namespace

// ------------------------------------------------- rows of the table

struct Row {
    u_long address;  // host order
    int port;
    DWORD pid;
};

// A table as GetExtendedTcpTable fills it: addresses and ports in network
// order, a port in the low 16 bits of its double word.
std::vector<unsigned char> table_of(const std::vector<Row>& rows) {
    std::vector<unsigned char> buffer(offsetof(MIB_TCPTABLE_OWNER_PID, table) +
                                      (rows.size() + 1) * sizeof(MIB_TCPROW_OWNER_PID));
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        MIB_TCPROW_OWNER_PID row{};
        row.dwState = MIB_TCP_STATE_LISTEN;
        row.dwLocalAddr = htonl(rows[i].address);
        row.dwLocalPort = htons(static_cast<u_short>(rows[i].port));
        row.dwOwningPid = rows[i].pid;
        std::memcpy(&table->table[i], &row, sizeof row);
    }
    return buffer;
}

constexpr int kPort = 8080;  // 0x1F90: read in the wrong byte order it is 36895
constexpr DWORD kCore = 1234;
constexpr DWORD kOther = 5678;
constexpr u_long kLoopback = INADDR_LOOPBACK;
constexpr u_long kAny = INADDR_ANY;
constexpr u_long kOtherLoopback = 0x7F000002;  // 127.0.0.2

struct TableCase {
    const char* name;
    std::vector<Row> rows;
    ListenerOwner expected;  // for the core's pid at kPort
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ListenerTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ListenerTable, NamesTheOwnerOfTheCoresPort) {
    const auto buffer = table_of(GetParam().rows);
    EXPECT_EQ(kavri::platform::owner_in_listener_table(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data()), kPort,
                                      static_cast<long>(kCore)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenerTable,
    ::testing::Values(
        TableCase{"Empty", {}, ListenerOwner::Nobody},
        TableCase{"TheCoreOnLoopback", {{kLoopback, kPort, kCore}}, ListenerOwner::Process},
        TableCase{"TheCoreOnEveryAddress", {{kAny, kPort, kCore}}, ListenerOwner::Process},
        TableCase{"AnotherProcessOnLoopback", {{kLoopback, kPort, kOther}}, ListenerOwner::Other},
        TableCase{"AnotherProcessOnEveryAddress", {{kAny, kPort, kOther}}, ListenerOwner::Other},
        TableCase{"TheCoreBesideAnotherProcess", {{kAny, kPort, kOther}, {kLoopback, kPort, kCore}},
                  ListenerOwner::Process},
        TableCase{"OtherPortsOnly", {{kLoopback, kPort + 1, kOther}, {kLoopback, 36895, kOther}},
                  ListenerOwner::Nobody},
        TableCase{"AnotherLoopbackAddressOnly", {{kOtherLoopback, kPort, kOther}}, ListenerOwner::Nobody},
        TableCase{"OnlyAnUnnamedOwner", {{kLoopback, kPort, 0}}, ListenerOwner::Unknown},
        TableCase{"AnUnnamedOwnerBesideAnotherProcess", {{kLoopback, kPort, 0}, {kAny, kPort, kOther}},
                  ListenerOwner::Other}),
    [](const ::testing::TestParamInfo<TableCase>& row) { return std::string(row.param.name); });

// ------------------------------------------------- the system's own table
// Wine keeps every socket in its server process and names no owner (pid 0
// on every row): there the live table can only tell a listener from none.

ListenerOwner as_named(ListenerOwner owner) {
    return kavri::wintest::running_under_wine() ? ListenerOwner::Unknown : owner;
}

TEST(ListenerOwner, AListenerOfThisProcessIsItsOwnAndNoOtherProcesss) {
    for (const u_long address : {u_long(INADDR_LOOPBACK), u_long(INADDR_ANY)}) {
        SCOPED_TRACE(address == INADDR_ANY ? "every address" : "127.0.0.1");
        OwnListener listener(address);
        ASSERT_TRUE(listener.ok());
        EXPECT_EQ(loopback_listener_owner(listener.port(), own_pid()), as_named(ListenerOwner::Process))
            << rows_at(listener.port()) << ", this process " << own_pid();
        // Process ids on Windows are multiples of four: this one is not ours.
        EXPECT_EQ(loopback_listener_owner(listener.port(), own_pid() + 4), as_named(ListenerOwner::Other));
    }
}

TEST(ListenerOwner, APortAnotherProcessListensOnIsNotOurs) {
    ListeningChild child = start_listening_child();
    ASSERT_GT(child.port, 0) << "the child didn't listen";
    EXPECT_EQ(loopback_listener_owner(child.port, own_pid()), as_named(ListenerOwner::Other));
    EXPECT_EQ(loopback_listener_owner(child.port, child.process->pid()), as_named(ListenerOwner::Process))
        << rows_at(child.port) << ", the child " << child.process->pid();

    child.process->force_termination();
    ASSERT_TRUE(child.process->wait_for_exit(std::chrono::seconds(60)));
    // Its socket went with it.
    EXPECT_EQ(loopback_listener_owner(child.port, child.process->pid()), ListenerOwner::Nobody);
}

TEST(ListenerOwner, APortWithoutAListenerBelongsToNobody) {
    int port = 0;
    {
        OwnListener listener(INADDR_LOOPBACK);
        ASSERT_TRUE(listener.ok());
        port = listener.port();
    }
    EXPECT_EQ(loopback_listener_owner(port, own_pid()), ListenerOwner::Nobody);
}
