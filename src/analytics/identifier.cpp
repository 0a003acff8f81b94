#include "analytics/identifier.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace kavri::analytics {
namespace {

// Anything that makes the stored identifier unusable; its text goes into the
// diagnostic line.
struct IdentifierError {
    std::string text;
};

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

std::string strip(const std::string& s) {
    constexpr const char* kBlanks = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

void ensure_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw IdentifierError{"can't create folder " + folder.u8string() + ": " + ec.message()};
}

std::string read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw IdentifierError{"can't read " + file.u8string() + ": " + errno_text()};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw IdentifierError{"can't read " + file.u8string() + ": " + errno_text()};
    return text.str();
}

void write_whole(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw IdentifierError{"can't write " + file.u8string() + ": " + errno_text()};
    out << text;
    out.close();
    if (!out) throw IdentifierError{"can't write " + file.u8string() + ": " + errno_text()};
}

}  // namespace

std::string draw_identifier() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<long long> digits(1000000000LL, 9999999999LL);
    return std::to_string(digits(engine));
}

bool is_valid_identifier(const std::string& text) {
    if (text.size() != 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string one_run_identifier(const std::string& error) {
    write_line("Error handling Posthog ID: " + error);
    return draw_identifier();
}

std::string get_posthog_user_id(const std::filesystem::path& id_file) {
    try {
        ensure_folder(id_file.parent_path());
        std::error_code ec;
        if (std::filesystem::exists(id_file, ec)) {
            std::string stored = strip(read_whole(id_file));
            if (is_valid_identifier(stored)) return stored;
        } else if (ec) {
            throw IdentifierError{"can't look at " + id_file.u8string() + ": " + ec.message()};
        }
        std::string drawn = draw_identifier();
        write_whole(id_file, drawn);
        return drawn;
    } catch (const IdentifierError& e) {
        return one_run_identifier(e.text);
    } catch (const std::exception& e) {
        return one_run_identifier(e.what());
    }
}

}  // namespace kavri::analytics
