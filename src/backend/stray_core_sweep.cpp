// Ends every process whose name holds "xray" in any letter case: the
// program's own core, cores of earlier runs and of other programs alike.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "platform/platform_error.h"
#include "platform/process_table.h"

#include <algorithm>
#include <cctype>

namespace kavri {
namespace {

bool names_core(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name.find("xray") != std::string::npos;
    });
}

}  // namespace

void XrayBackend::kill_existing_xray_processes() {
    try {
        platform::ProcessTable& table = *impl_->facilities.process_table;
        bool killed = false;
        for (const platform::ProcessEntry& process : table.list()) {
            if (process.names.empty() || !names_core(process.names)) continue;
            try {
                write_line("Killing existing Xray process: " + std::to_string(process.pid));
                table.kill(process.pid);
                killed = true;
            } catch (const platform::ProcessAccessError& e) {
                analytics::record_failure(e);  // gone, a zombie or not ours: skip it
            }
        }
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
}

}  // namespace kavri
