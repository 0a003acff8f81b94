#include "backend/proxy_guarding.h"

#include "platform/child_process.h"
#include "platform/proxy_guard.h"

#include <exception>

namespace kavri {

ProxyGuarding::ProxyGuarding(std::filesystem::path guard_program, std::filesystem::path record_file, Log log)
    : guard_program_(std::move(guard_program)), log_(std::move(log)) {
    if (!record_file.empty()) record_.emplace(std::move(record_file));
}

// Releases a running guard: whoever destroys the engine takes over the proxy.
ProxyGuarding::~ProxyGuarding() = default;

void ProxyGuarding::before_switch_on(const platform::ChildProcess* core, const std::string& server) {
    // Every step before the switch: whenever the client dies from here on,
    // the guard already knows what to undo.
    try {
        if (!guard_ && !guard_program_.empty()) guard_ = platform::ProxyGuard::start(guard_program_);
        if (guard_) {
            if (core) guard_->watch_core(*core);
            guard_->watch_proxy(server);
        }
    } catch (const std::exception& e) {
        log_(std::string("Proxy guard unavailable: ") + e.what());
        guard_.reset();
    }
    if (record_) {
        std::string error;
        if (!record_->write(server, error)) log_("Error writing the proxy record: " + error);
    }
}

void ProxyGuarding::after_switch_off() {
    guard_.reset();
    if (record_) record_->remove();
}

long ProxyGuarding::guard_pid() const { return guard_ ? guard_->pid() : 0; }

}  // namespace kavri
