#pragma once
// What the engine does around the system proxy so that neither the proxy nor
// the core outlives a client killed hard: before switching the proxy on it
// starts the guard (once, kept until the proxy is switched off) and hands it
// the core and the value, and writes the record; after switching it off it
// releases the guard and removes the record.

#include "backend/proxy_record.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavri::platform {
class ChildProcess;
class ProxyGuard;
}  // namespace kavri::platform

namespace kavri {

class ProxyGuarding {
public:
    using Log = std::function<void(const std::string& line)>;
    // An empty `guard_program` or `record_file` leaves that part out.
    ProxyGuarding(std::filesystem::path guard_program, std::filesystem::path record_file, Log log);
    ~ProxyGuarding();

    // Never fails its caller: what can't be done is logged and left out.
    void before_switch_on(const platform::ChildProcess* core, const std::string& server);
    void after_switch_off();

    // The running guard's process id, 0 when none runs.
    long guard_pid() const;
    ProxyRecord* record() { return record_ ? &*record_ : nullptr; }

private:
    std::filesystem::path guard_program_;
    std::optional<ProxyRecord> record_;
    Log log_;
    std::unique_ptr<platform::ProxyGuard> guard_;
};

}  // namespace kavri
