// Orderly shutdown: the two exit hooks, the termination signals and the
// replaceable cleanup operation.
#include "kavrivpn/shell/shutdown_sequence.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/kit/exit_hooks.h"
#include "kavrivpn/shell/termination_signals.h"

#include <csignal>
#include <cstdlib>

using kavri::analytics::record_event;
using kavri::write_line;

namespace kavri::shell {

ShutdownSequence::ShutdownSequence(QObject* parent) : QObject(parent) {}

// Destroying the window (tests do) disarms the hooks.
ShutdownSequence::~ShutdownSequence() = default;

// Each hook captures this object, which owns it through a unique_ptr, so the capture can't outlive
// its target.
void ShutdownSequence::arm() {
    armed_ = true;
    cleanup_exit_hook_ = std::make_unique<ExitHook>([this] { emit cleanup_requested(); });

    signal_watcher_ = new TerminationSignalWatcher(this);
    connect(signal_watcher_, &TerminationSignalWatcher::received, this, &ShutdownSequence::signal_received);
    for (int number : termination_signals()) {
        // A refused signal is only logged; the loop goes on to the rest.
        if (!signal_watcher_->watch(number)) {
            write_line("Error installing handler for signal " + std::to_string(number));
        }
    }
}

void ShutdownSequence::signal_received(int signal_number) {
    record_event("signal_received", {{"signal", signal_number}});
    // Runs before the exit, while the object is still whole. std::exit destroys neither this
    // object nor its hooks, so receivers must bear being asked again by those.
    run();
    std::exit(0);
}

// With direct connections each emit returns after its receivers have finished, so the proxy is off
// before the cleanup starts.
void ShutdownSequence::run() {
    if (!armed_) return;
    if (proxy_protected_) emit proxy_off_requested();
    emit cleanup_requested();
}

void ShutdownSequence::protect_proxy() {
    // Set ahead of the flag: if making the hook throws, run() keeps to the plain cleanup.
    proxy_exit_hook_ = std::make_unique<ExitHook>([this] { emit proxy_off_requested(); });
    proxy_protected_ = true;
}

}  // namespace kavri::shell
