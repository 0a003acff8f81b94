#pragma once

namespace kavri::platform {

// Binds an IPv4 TCP socket to 127.0.0.1:`port` (no address reuse) and closes
// it at once; true when the bind succeeded. Never throws.
bool can_bind_loopback(int port);

}  // namespace kavri::platform
