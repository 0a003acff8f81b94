#pragma once
// Helpers shared by the catalogue tests: diagnostic lines read back, and a
// loopback flag image service.

#include "common/diagnostics.h"
#include "common/json.h"
#include "flag_images.h"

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

// Collects diagnostic lines for its lifetime.
class LineCapture {
public:
    LineCapture() {
        previous_ = set_line_sink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LineCapture() { set_line_sink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Lines that start with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LineSink previous_;
};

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
