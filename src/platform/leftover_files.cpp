#include "platform/private_file.h"

#include <system_error>

namespace kavri::platform {
namespace {

// "<file>.tmp-" and then digits, with one "-" between two runs at most:
// the names write_private_file gives its temporary files on either system.
bool temporary_name(const std::string& name) {
    const std::string mark = ".tmp-";
    const size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0) return false;
    const std::string tail = name.substr(at + mark.size());
    if (tail.empty() || tail.front() == '-' || tail.back() == '-') return false;
    int dashes = 0;
    for (const char c : tail) {
        if (c == '-') {
            if (++dashes > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> remove_leftover_temporary_files(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!std::filesystem::is_regular_file(it->symlink_status(entry_ec))) continue;
        const std::string name = it->path().filename().u8string();
        if (!temporary_name(name)) continue;
        if (std::filesystem::remove(it->path(), entry_ec)) removed.push_back(name);
    }
    return removed;
}

}  // namespace kavri::platform
