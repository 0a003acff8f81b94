#pragma once
// Helpers shared by the catalogue tests: diagnostic lines read back, and a
// loopback flag image service.

#include "common/diagnostics.h"
#include "common/json.h"
#include "flag_images.h"
#include "support/line_capture.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavri::testing {

// The named properties of a recorded event (the facility adds its own).
inline Json properties_of(const Json& event, const std::vector<std::string>& keys) {
    Json out = Json::object();
    const Json& props = event.contains("properties") ? event["properties"] : event;
    for (const auto& k : keys) {
        if (props.contains(k)) out[k] = props[k];
    }
    return out;
}


// The flag image service on an ephemeral 127.0.0.1 port.
class LoopbackFlagService {
public:
    LoopbackFlagService() {
        devservice::mount_flag_images(server_, control);
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on, so requests queue until the thread serves them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackFlagService() {
        control.shutdown();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    devservice::FlagImageControl control;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kavri::testing
