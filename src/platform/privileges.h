#pragma once
// Administrator rights: the check, and launching this program again elevated.

#include <memory>
#include <string>
#include <vector>

namespace kavri::platform {

class Privileges {
public:
    virtual ~Privileges() = default;
    // Throws PlatformError when the check itself fails.
    virtual bool is_admin() = 0;
    // Launches `program` elevated. `command_line` is the command line this
    // program received, its own path first: Windows passes all of it as the
    // parameter text, each argument quoted; Linux gives pkexec the program and
    // the arguments after the first. True when the launch went ahead (Windows:
    // ShellExecuteW's result above 32; Linux: pkexec was authorised and runs
    // the program), false when it was refused or the authorisation failed.
    // Waits until the user has answered the prompt. Throws PlatformError when
    // the call itself fails.
    virtual bool launch_elevated(const std::string& program, const std::vector<std::string>& command_line) = 0;
};

std::shared_ptr<Privileges> system_privileges();

// This program's own executable (Windows: GetModuleFileNameW; Linux: /proc/self/exe).
std::string own_executable_path();

}  // namespace kavri::platform
