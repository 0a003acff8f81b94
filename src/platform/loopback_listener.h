#pragma once
// A TCP listener on 127.0.0.1 that serves several connections from one thread:
// each call waits a bounded round for new connections or bytes, so its owner
// can look at a stop flag between rounds and never blocks on a silent peer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kavri::platform {

using ConnectionId = std::uint64_t;

class LoopbackListener {
public:
    // Binds 127.0.0.1:`port` (0: an ephemeral port) and listens. Throws
    // PlatformError, whose text is the system's, when the port can't be bound.
    explicit LoopbackListener(int port);
    ~LoopbackListener();  // closes the listening socket and every connection
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const;

    // What a round saw on one connection.
    struct Activity {
        ConnectionId id = 0;
        std::string_view bytes;  // newly read; valid until the next call
        bool opened = false;     // accepted in this round
        bool closed = false;     // the peer closed or the connection failed (and is gone)
    };
    // Waits at most `wait` for a new connection or readable bytes, accepts
    // and reads what is there, and reports it. Past `max_connections` open at
    // once, the oldest connection is closed to make room.
    void poll(std::chrono::milliseconds wait, std::size_t max_connections,
              const std::function<void(const Activity&)>& on_activity);

    // Sends `data` within `wait`, then closes the connection; false when the
    // peer did not take it all.
    bool reply_and_close(ConnectionId id, std::string_view data, std::chrono::milliseconds wait);
    void close(ConnectionId id);
    std::size_t open_connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavri::platform
