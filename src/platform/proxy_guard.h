#pragma once
// The guard: a small process of its own that outlives this program by exactly
// as long as it takes to undo what this program leaves behind when it is
// killed hard (SIGKILL, the out-of-memory killer, TerminateProcess, a crash no
// handler catches). It learns of the end without any help from the dying
// program: on Linux its channel is a socket whose only other end this program
// holds (never inherited by anyone), so it reads end-of-file the instant this
// program is gone; on Windows it also waits on a handle to this program.
// Then it ends the core it was handed (Linux: through the core's pidfd, that
// exact process) and, if, and only if, the system proxy still names the
// value it was handed, puts back the settings the proxy had before (or,
// without them, switches it off). A released guard ends at once, undoing
// nothing.

#include "platform/internet_settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kavri::platform {

class ChildProcess;

class ProxyGuard {
public:
    struct Impl;
    // Called on a thread of the guard's own when the guard ends before it
    // was released (killed, crashed): nobody undoes this program's switch
    // any more if this program is killed now. Never after the destructor
    // has returned.
    using EndedCallback = std::function<void()>;
    // Starts the guard program. Throws PlatformError when it can't be started.
    static std::unique_ptr<ProxyGuard> start(const std::filesystem::path& guard_program, EndedCallback ended = {});
    // Releases the guard: it ends at once and undoes nothing.
    ~ProxyGuard();
    ProxyGuard(const ProxyGuard&) = delete;
    ProxyGuard& operator=(const ProxyGuard&) = delete;

    long pid() const;
    // The core to end if this program ends first (replaces an earlier one).
    // On Windows the job object of ChildProcess already does this: no-op.
    void watch_core(const ChildProcess& core);
    // The "host:port" value the proxy is about to be switched on to, and
    // the settings it replaces (empty: nothing to put back, switch it off).
    // Settings too long for the channel are left out.
    void watch_proxy(const std::string& server, const ProxySnapshot& before = {});

private:
    explicit ProxyGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The guard program's body, called from its main. Exit status 0 when it was
// released or undid what there was to undo, 1 when undoing failed, 2 on a
// command line it doesn't understand.
int run_proxy_guard(int argc, char** argv);

// kavrivpn-proxy-off's body: `argv[1]` is the value the proxy must still
// name, `argv[2]` (optional) the settings to put back, as snapshot_text().
int run_proxy_off(int argc, char** argv);

}  // namespace kavri::platform
