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

ShutdownSequence::ShutdownSequence(std::function<void()> cleanup, std::function<void()> disable_proxy, QObject* parent)
    : QObject(parent), cleanup_(std::move(cleanup)), disable_proxy_(std::move(disable_proxy)) {}

// Destroying the window (tests do) disarms the hooks.
ShutdownSequence::~ShutdownSequence() = default;

void ShutdownSequence::arm() {
    operation_ = cleanup_;
    cleanup_exit_hook_ = std::make_unique<ExitHook>(cleanup_);

    signal_watcher_ = new TerminationSignalWatcher(this);
    connect(signal_watcher_, &TerminationSignalWatcher::received, this, &ShutdownSequence::signal_received);
    for (int number : termination_signals()) {
        if (!signal_watcher_->watch(number)) {
            write_line("Error installing handler for signal " + std::to_string(number));
        }
    }
}

void ShutdownSequence::signal_received(int signal_number) {
    record_event("signal_received", {{"signal", signal_number}});
    run();
    std::exit(0);
}

void ShutdownSequence::run() {
    if (operation_) operation_();
}

void ShutdownSequence::protect_proxy() {
    proxy_exit_hook_ = std::make_unique<ExitHook>(disable_proxy_);
    // What runs after the proxy is off: the operation in place now, not
    // whatever may replace it later.
    operation_ = [disable = disable_proxy_, wrapped = operation_] {
        disable();
        if (wrapped) wrapped();
    };
}

}  // namespace kavri::shell
