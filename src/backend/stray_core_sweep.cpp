// Ends every process whose name holds "xray" in any letter case: the
// program's own core, cores of earlier runs and of other programs alike.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/core_watch.h"
#include "backend/failure_guard.h"
#include "backend/port_ranges.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/platform_error.h"
#include "platform/process_table.h"

#include <algorithm>
#include <cctype>

namespace kavri {
namespace {

// Our own core, once ended, is reaped before the sweep returns, so the next
// sweep never finds it as a zombie; after SIGKILL that takes microseconds.
constexpr auto kSweptCoreReap = std::chrono::seconds(2);

bool names_core(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name.find("xray") != std::string::npos;
    });
}

}  // namespace

void XrayBackend::kill_existing_xray_processes() { end_stray_cores(); }

bool XrayBackend::end_stray_cores() {
    bool killed = false;
    try {
        platform::ProcessTable& table = *impl_->facilities.process_table;
        // Our own core, unless it has already ended (then it is reaped here,
        // if its watcher hasn't yet, and the list can't show it as a zombie).
        const std::shared_ptr<platform::ChildProcess> own =
            impl_->xray_process && !impl_->xray_process->exit_status() ? impl_->xray_process : nullptr;
        bool killed_own = false;
        for (const platform::ProcessEntry& process : table.list()) {
            if (process.names.empty() || !names_core(process.names)) continue;
            try {
                write_line("Killing existing Xray process: " + std::to_string(process.pid));
                const bool is_own = own && own->pid() == process.pid;
                if (is_own && impl_->core_watch) impl_->core_watch->expect_exit();
                table.kill(process.pid);
                killed = true;
                killed_own = killed_own || is_own;
            } catch (const platform::ProcessAccessError& e) {
                analytics::record_failure(e);  // gone, a zombie or not ours: skip it
            }
        }
        if (killed_own) own->wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(kSweptCoreReap));
        if (killed) {
            write_line("Killed existing Xray processes");
            analytics::record_event("xray_processes_killed", {{"killed", true}});
        } else {
            write_line("No existing Xray processes found");
            analytics::record_event("xray_processes_none_found");
        }
    } catch (const std::exception& e) {
        try {
            write_line(std::string("Error killing existing Xray processes: ") + e.what());
            analytics::record_failure(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            write_line("Error killing existing Xray processes: unknown failure");
        } catch (...) {
        }
    }
    return killed;
}

void XrayBackend::sweep_at_start_up() {
    if (!end_stray_cores()) return;
    // A core of an earlier run was still there, so that run ended without
    // its cleanup: a proxy that still names one of the ports this program
    // gives its cores points at a port nobody serves now (or soon someone
    // else's). Without a record to say whose it is, the loopback host and
    // our port ranges are the sign.
    std::string failure;
    backend_detail::attempt(
        [&] {
            const platform::ProxyValues proxy = impl_->facilities.internet_settings->read();
            if (!proxy.enabled || !names_one_of_our_ports(proxy.server)) return;
            log("System proxy still named the ended core at " + proxy.server + ": switching it off");
            analytics::record_event("orphaned_core_proxy_disabled", {{"proxy_value", proxy.server}});
            // Nothing says what it replaced: off, as far as it still names that core.
            if (platform::restore_if_still(*impl_->facilities.internet_settings, proxy.server, {})) {
                log("System proxy disabled");
                analytics::record_event("system_proxy_disabled");
            }
        },
        failure);
    if (!failure.empty()) backend_detail::guarded([&] { log("Error checking the system proxy: " + failure); });
}

}  // namespace kavri
