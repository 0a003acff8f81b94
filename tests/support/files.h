#pragma once
// Whole-file reads and writes for tests that look at what the client stored.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kavri::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kavri::testing
