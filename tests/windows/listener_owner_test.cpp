// Who holds a loopback port's listening socket, read from the system's TCP
// table with owning process ids: the core's readiness counts only when the
// core itself listens, never another program that took its port. The rows
// of the table here; the live table, on both systems, in tests/contract.
// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>

#include "platform/port_probe.h"
#include "platform/windows/listener_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using kavri::platform::ListenerOwner;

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
