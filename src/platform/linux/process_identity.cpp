#include "platform/process_identity.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace kavri::platform {

std::string process_identity(long pid) {
    if (pid <= 0) return {};
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return {};
    // The name in parentheses may hold blanks and parentheses itself: the
    // fields proper start after the last ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state.empty() || state == "Z" || state == "X") return {};
    // Fields 4 to 21 come before the start time (field 22, clock ticks since boot).
    std::string skip;
    for (int i = 4; i <= 21; ++i) fields >> skip;
    std::string start;
    if (!(fields >> start)) return {};
    return std::to_string(pid) + "@" + start;
}

long own_process_id() { return static_cast<long>(::getpid()); }

std::string own_process_identity() { return process_identity(own_process_id()); }

}  // namespace kavri::platform
