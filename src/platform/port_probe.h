#pragma once

namespace kavri::platform {

// Binds an IPv4 TCP socket to 127.0.0.1:`port` and closes it at once; true
// when the bind succeeded. The socket takes the address-reuse option that the
// core's own listener takes (on Linux SO_REUSEADDR, which every Go listener
// sets; on Windows none, where a port in TIME_WAIT binds anyway), so a port
// that the core could listen on is never refused because the previous
// connection left it in TIME_WAIT. Never throws.
bool can_bind_loopback(int port);

// Whether something accepts a TCP connection on 127.0.0.1:`port` right now:
// the connection is made and closed at once. Never throws.
bool loopback_accepts(int port);

// Who listens on 127.0.0.1:`port` (or on every address at that port).
enum class ListenerOwner {
    Process,    // the process `pid` holds the listening socket
    Other,      // someone else does
    Nobody,     // nothing listens there
    Unknown,    // the system wouldn't say
};
ListenerOwner loopback_listener_owner(int port, long pid);

}  // namespace kavri::platform
