#pragma once
// What the engine does around the system proxy so that neither the proxy nor
// the core outlives a client killed hard: before switching the proxy on it
// starts the guard (once, kept until the proxy is switched off) and hands it
// the core, the value and the settings it replaces, and writes the record;
// after switching it off it releases the guard and removes the record. While
// the proxy is on it watches the guard: one that ends unasked is replaced at
// once and the new one handed the same.

#include "backend/proxy_record.h"
#include "platform/internet_settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kavri::platform {
class ChildProcess;
}  // namespace kavri::platform

namespace kavri {

class ProxyGuarding {
public:
    using Log = std::function<void(const std::string& line)>;
    // An empty `guard_program` or `record_file` leaves that part out;
    // `instance_lock` is the data folder's lock, for the record's check.
    // `log` may be called from the guard's watch thread until the
    // destructor has returned.
    ProxyGuarding(std::filesystem::path guard_program, std::filesystem::path record_file,
                  std::filesystem::path instance_lock, Log log);
    ~ProxyGuarding();
    ProxyGuarding(const ProxyGuarding&) = delete;
    ProxyGuarding& operator=(const ProxyGuarding&) = delete;

    // Starts the guard program on a thread of its own while the core starts,
    // so that the switch-on only hands it what it must know: under load a
    // start waits several milliseconds for the new process to run. Nothing
    // is handed over yet, so a guard whose client ends now undoes nothing.
    // No-op while a guard runs or is being started.
    void start_ahead();
    // A start that never reached the switch-on lets the guard started ahead
    // go.
    void release_unused();
    // Never fails its caller: what can't be done is logged and left out.
    void before_switch_on(std::shared_ptr<platform::ChildProcess> core, const std::string& server,
                          const platform::ProxySnapshot& before);
    void after_switch_off();

    // The running guard's process id, 0 when none runs.
    long guard_pid() const;
    ProxyRecord* record() { return record_ ? &*record_ : nullptr; }

private:
    struct Watch;
    // Waits for the guard being started ahead, if one is.
    void join_ahead();
    std::shared_ptr<Watch> watch_;
    std::thread ahead_;
    std::optional<ProxyRecord> record_;
};

}  // namespace kavri
