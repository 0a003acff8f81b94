#include "platform/command_line.h"

namespace kavri::platform {

std::string quote_windows_argument(const std::string& argument) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes then the quote: n literal backslashes, one literal quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote every backslash must be doubled, or it would escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& a : arguments) {
        if (!out.empty()) out += ' ';
        out += quote_windows_argument(a);
    }
    return out;
}

}  // namespace kavri::platform
