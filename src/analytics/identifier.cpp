#include "analytics/identifier.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "platform/private_file.h"
#include "platform/regular_file.h"

#include <random>
#include <system_error>

namespace kavri::analytics {
namespace {

// Anything that makes the stored identifier unusable; its text goes into the
// diagnostic line.
struct IdentifierError {
    std::string text;
};

// Ten digits and perhaps some white space around them; anything larger is
// not an identifier file.
constexpr std::size_t kMaxIdentifierFileBytes = 4096;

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
        // Whatever is not a small regular file at that name (a link, a FIFO,
        // a huge file) is treated like a damaged one: replaced below by
        // renaming a fresh file over the name, never written through.
        const platform::FileRead stored = platform::read_regular_file(id_file, kMaxIdentifierFileBytes);
        if (stored.outcome == platform::FileReadOutcome::Failed)
            throw IdentifierError{"can't read " + id_file.u8string() + ": " + stored.error};
        if (stored.outcome == platform::FileReadOutcome::Read) {
            std::string text = strip(stored.bytes);
            if (is_valid_identifier(text)) return text;
        }
        std::string drawn = draw_identifier();
        std::string error;
        if (!platform::write_private_file(id_file, drawn, error))
            throw IdentifierError{"can't write " + id_file.u8string() + ": " + error};
        return drawn;
    } catch (const IdentifierError& e) {
        return one_run_identifier(e.text);
    } catch (const std::exception& e) {
        return one_run_identifier(e.what());
    }
}

}  // namespace kavri::analytics
