#pragma once
// The few socket calls the loopback listener needs, one implementation per
// OS (linux/ and windows/loopback_socket.cpp); the listener's bookkeeping in
// loopback_listener.cpp is shared.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavri::platform::loopback {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Binds 127.0.0.1:`port` and listens, non-blocking; `bound_port` gets the
// port bound. Throws PlatformError with the system's text.
Socket listen_on(int port, int& bound_port);
// A waiting connection, non-blocking; kNoSocket when none waits.
Socket accept_from(Socket listener);
void close_socket(Socket socket);
// Waits at most `wait_ms` until one of `sockets` is readable; `ready[i]`
// tells which are (all false after a time-out).
void wait_readable(const std::vector<Socket>& sockets, std::vector<bool>& ready, int wait_ms);

enum class Io { Done, WouldBlock, Closed };
// Reads what is there into `buffer` (`got` bytes); Closed at the end of the
// stream or on a failure.
Io receive(Socket socket, char* buffer, std::size_t capacity, std::size_t& got);
// Writes what the socket takes now (`sent` bytes).
Io send_some(Socket socket, const char* data, std::size_t size, std::size_t& sent);
bool wait_writable(Socket socket, int wait_ms);
void shutdown_send(Socket socket);

}  // namespace kavri::platform::loopback
