#include "platform/privileges.h"

#include "platform/platform_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kavri::platform {
namespace {

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

class UnixPrivileges final : public Privileges {
public:
    bool is_admin() override { return ::geteuid() == 0; }

    // pkexec asks for authentication and then runs the program; without it
    // there is no way to elevate, which counts as a refused launch.
    bool launch_elevated(const std::string& program, const std::vector<std::string>& command_line) override {
        const std::string pkexec = find_in_path("pkexec");
        if (pkexec.empty()) return false;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(pkexec.c_str()));
        argv.push_back(const_cast<char*>(program.c_str()));
        for (size_t i = 1; i < command_line.size(); ++i) argv.push_back(const_cast<char*>(command_line[i].c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ);
        if (rc != 0) throw PlatformError("can't start pkexec: " + std::string(std::strerror(rc)));
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

}  // namespace

std::shared_ptr<Privileges> system_privileges() { return std::make_shared<UnixPrivileges>(); }

std::string own_executable_path() {
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) throw PlatformError(std::string("can't read /proc/self/exe: ") + std::strerror(errno));
    return std::string(target, static_cast<size_t>(n));
}

}  // namespace kavri::platform
