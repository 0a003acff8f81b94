#pragma once
// Reading the system's table of TCP listeners with their owning processes
// (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_LISTENER).

#include "platform/port_probe.h"

#include <winsock2.h>
// After winsock2.h: the IP helper's TCP table with owning process ids.
#include <iphlpapi.h>

namespace kavri::platform {

// Who, among the table's rows, listens on 127.0.0.1:`port` or on every
// address at `port`: `pid`, another process, nobody, or only rows whose
// owner the system didn't name.
ListenerOwner owner_in_listener_table(const MIB_TCPTABLE_OWNER_PID& table, int port, long pid);

}  // namespace kavri::platform
