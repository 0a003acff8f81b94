/*
 * Lists the running processes from a system snapshot and ends one by pid. Each list() call takes a
 * new snapshot, so an entry may be out of date by the time its pid is passed to kill().
 */
#include "platform/process_table.h"

#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <windows.h>
#include <tlhelp32.h>

namespace kavri::platform {
namespace {

class ToolhelpProcessTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> list() override {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            throw PlatformError(win::error_text("CreateToolhelp32Snapshot", GetLastError()));
        std::vector<ProcessEntry> entries;
        PROCESSENTRY32W pe{};
        // Process32FirstW fails unless dwSize is set beforehand.
        pe.dwSize = sizeof pe;
        for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe)) {
            ProcessEntry entry;
            entry.pid = static_cast<long>(pe.th32ProcessID);
            std::string name = win::narrow(pe.szExeFile);
            // A process without a readable name keeps its entry, with names left empty.
            if (!name.empty()) entry.names.push_back(std::move(name));
            entries.push_back(std::move(entry));
        }
        // Saved before CloseHandle; a walk that reached its end leaves ERROR_NO_MORE_FILES here.
        const DWORD code = GetLastError();
        CloseHandle(snapshot);
        // Only a walk that produced nothing throws. One that breaks off midway returns the entries
        // it has.
        if (code != ERROR_NO_MORE_FILES && entries.empty())
            throw PlatformError(win::error_text("Process32FirstW", code));
        return entries;
    }

    void kill(long pid) override {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (!process)
            throw ProcessAccessError(win::error_text("OpenProcess " + std::to_string(pid), GetLastError()));
        // Termination is only started here, with exit code 1, and not waited for: the process may
        // still be listed just after kill() returns.
        const BOOL ok = TerminateProcess(process, 1);
        const DWORD code = GetLastError();
        CloseHandle(process);
        if (!ok) throw ProcessAccessError(win::error_text("TerminateProcess " + std::to_string(pid), code));
    }
};

}  // namespace

std::shared_ptr<ProcessTable> system_process_table() { return std::make_shared<ToolhelpProcessTable>(); }

}  // namespace kavri::platform
