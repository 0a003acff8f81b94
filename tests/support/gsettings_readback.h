#pragma once
// Reads GNOME's settings back the way any other program would: through the
// `gsettings` command, a separate process reading the same keyfile.

#include <cstdio>
#include <string>

namespace kavri::test {

inline std::string gsettings_get(const std::string& schema, const std::string& key) {
    const std::string command = "gsettings get " + schema + " " + key + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline bool gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    const std::string command = "gsettings set " + schema + " " + key + " \"" + value + "\"";
    return std::system(command.c_str()) == 0;
}

}  // namespace kavri::test
