#include "platform/privileges.h"

#include "platform/platform_error.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

    // pkexec asks for authentication and then becomes the program (it execs
    // it), or exits when the authorisation is refused or fails (126, 127).
    // Like the elevation prompt elsewhere, this waits until the user has
    // answered. Without pkexec there is no way to elevate: a refused launch.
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

        if (!wait_for_program(pid, pkexec)) return false;
        // The elevated program is our child now; reap it whenever it ends.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }

private:
    // True once `pid` runs something other than pkexec; false when it ended
    // first (reaped here).
    static bool wait_for_program(pid_t pid, const std::string& pkexec) {
        // The kernel keeps the first 15 bytes of the executable's name.
        const std::string pkexec_comm = pkexec.substr(pkexec.rfind('/') + 1).substr(0, 15);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return false;
            const std::string comm = process_comm(pid);
            if (!comm.empty() && comm != pkexec_comm) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::string process_comm(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        std::getline(in, comm);
        return comm;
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
