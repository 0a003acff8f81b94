#pragma once
// What the engine's operations share, split over their files. The log relay
// is held by shared pointer so the reader threads keep it alive on their own
// and never reach into the engine.

#include "backend/proxy_guarding.h"
#include "backend/xray_backend.h"
#include "platform/internet_settings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kavri::platform {
class ChildProcess;
}

namespace kavri {

class CoreWatch;
class CoreExitRelay;

class LogRelay {
public:
    // "[HH:MM:SS] <message>" to the callback, or to standard output.
    void log(const std::string& message);
    void set_callback(XrayBackend::LogCallback callback);

private:
    // Held while the callback runs, so replacing it waits for a call in
    // progress; recursive because a callback may itself log.
    std::recursive_mutex mutex_;
    XrayBackend::LogCallback callback_;
};

struct XrayBackend::Impl {
    EngineFacilities facilities;
    // OS_SYS; the core every start runs (the facilities' or XRAY_PATH).
    std::string os_sys;
    std::string xray_path;
    // Written by the configuration build on the GUI thread, read there.
    std::optional<int> http_port;
    std::optional<int> socks_port;
    std::atomic<bool> close_event{false};
    std::shared_ptr<LogRelay> relay = std::make_shared<LogRelay>();
    std::shared_ptr<CoreExitRelay> exit_relay;
    // The core started last and its watch; its watcher thread holds both too,
    // so a released handle still has its process reaped when it ends.
    std::shared_ptr<platform::ChildProcess> xray_process;
    std::shared_ptr<CoreWatch> core_watch;
    std::uint64_t starts = 0;
    std::unique_ptr<ProxyGuarding> guarding;
    // The proxy this engine switched on and the settings it replaced, until
    // it is switched off.
    struct SwitchedOn {
        std::string server;
        platform::ProxySnapshot before;
    };
    std::optional<SwitchedOn> switched_on;
    // prepare_system_proxy's thread, once.
    std::thread proxy_preparation;
    ~Impl() {
        if (proxy_preparation.joinable()) proxy_preparation.join();
    }
};

// "HH:MM:SS" of the local time now.
std::string local_clock_text();

// At most `max_chars` characters of `text` as valid UTF-8 (each malformed
// byte becomes U+FFFD and counts as one character).
std::string utf8_prefix(const std::string& text, size_t max_chars);

}  // namespace kavri
