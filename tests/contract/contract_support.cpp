// The fixture's parts that are the same on both systems.
#include "contract_fixture.h"

#include "platform/privileges.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kavri::contract {

std::filesystem::path test_child_program() {
    // The path is read as UTF-8, so a folder with Cyrillic letters in its name is found on Windows
    // too.
    const std::filesystem::path own = std::filesystem::u8path(platform::own_executable_path());
    return own.parent_path() / program_name("kavri_test_child");
}

std::unique_ptr<platform::ChildProcess> start_child(const std::vector<std::string>& arguments) {
    return platform::ChildProcess::start(test_child_program(), arguments);
}

std::unique_ptr<platform::ChildProcess> start_child_saying(const std::vector<std::string>& arguments,
                                                           const std::string& first_line) {
    auto child = start_child(arguments);
    auto out = child->take_output();
    std::string line;
    // Passes over empty lines, such as the half of a "\r\n" that may arrive as a line of its own,
    // so that the first real line is compared.
    while (out->read_line(line) && line.empty()) {
    }
    if (line != first_line)
        throw std::runtime_error("the test child said \"" + line + "\", not \"" + first_line + "\"");
    return child;
}

std::vector<std::string> non_empty_lines(platform::PipeReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.read_line(line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string digest_of(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    // Taken as unsigned char: a signed 0xff would widen to 64 one bits and change the whole hash.
    // The product wraps at 64 bits, as the hash requires. Empty input skips the loop and gives "0
    // cbf29ce484222325".
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%llu %016llx", static_cast<unsigned long long>(bytes.size()),
                  static_cast<unsigned long long>(hash));
    return line;
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kavri-contract-" + std::to_string(own_pid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // With an error code remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    // Binary keeps "\r\n" and zero bytes as they are. A file that can't be opened reads as "".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

size_t entries_in(const std::filesystem::path& folder) {
    size_t n = 0;
    // Counts direct entries only, subfolders as one each; a missing folder throws.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace kavri::contract
