#include "platform/process_table.h"

#include "platform/platform_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

// One small /proc file, up to its first line end; plain syscalls, since the
// sweep reads one per process and stream set-up would dominate.
bool read_first_line(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    const size_t end = out.find('\n');
    if (end != std::string::npos) out.resize(end);
    return true;
}

// The state letter of /proc/<pid>/stat; the name before it may hold blanks
// and parentheses, so it is found after the last ')'.
char process_state(long pid) {
    std::string stat;
    if (!read_first_line("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

class ProcfsProcessTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> list() override {
        DIR* dir = ::opendir("/proc");
        if (!dir) throw PlatformError(std::string("can't read /proc: ") + std::strerror(errno));
        std::vector<ProcessEntry> entries;
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            ProcessEntry entry;
            entry.pid = pid;
            const std::string base = "/proc/" + std::to_string(pid);
            std::string comm;
            if (read_first_line(base + "/comm", comm) && !comm.empty()) entry.names.push_back(comm);
            // comm is cut at 15 bytes; only then is the executable's own name
            // needed (and it is readable only for processes we may inspect).
            char target[4096];
            const ssize_t n = comm.size() < 15 ? 0 : ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
            if (n > 0) {
                std::string exe(target, static_cast<size_t>(n));
                const std::string deleted = " (deleted)";
                if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                    exe.resize(exe.size() - deleted.size());
                const size_t slash = exe.rfind('/');
                exe = slash == std::string::npos ? exe : exe.substr(slash + 1);
                if (!exe.empty() && exe != comm) entry.names.push_back(exe);
            }
            entries.push_back(std::move(entry));
        }
        ::closedir(dir);
        return entries;
    }

    void kill(long pid) override {
        const char state = process_state(pid);
        if (state == 0) throw ProcessAccessError("process " + std::to_string(pid) + " no longer exists");
        if (state == 'Z' || state == 'X')
            throw ProcessAccessError("process " + std::to_string(pid) + " is a zombie");
        if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
            throw ProcessAccessError("process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
};

}  // namespace

std::shared_ptr<ProcessTable> system_process_table() { return std::make_shared<ProcfsProcessTable>(); }

}  // namespace kavri::platform
