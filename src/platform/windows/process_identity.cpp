/*
 * Identifies a running process by pid and creation time, so a pid that Windows reuses later gives
 * a different text; a process that can't be queried or has exited gives an empty one.
 */
#include "platform/process_identity.h"

#include <windows.h>

namespace kavri::platform {

std::string process_identity(long pid) {
    if (pid <= 0) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return {};
    std::string identity;
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    // An exited process can still be opened while someone holds a handle to it, hence the exit
    // code check.
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
        GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        // High half 1 and low half 5 make 4294967301, so pid 42 gives "42@4294967301".
        const unsigned long long start =
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        identity = std::to_string(pid) + "@" + std::to_string(start);
    }
    CloseHandle(process);
    return identity;
}

long own_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string own_process_identity() { return process_identity(own_process_id()); }

}  // namespace kavri::platform
