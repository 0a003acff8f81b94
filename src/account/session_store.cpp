/*
 * Writes the session as one JSON object and reads it back. On saving, the token passes through
 * DataProtection and then base64, because JSON text cannot carry arbitrary bytes; loading undoes
 * the two steps in reverse. Both directions take their key from key_folder_, so a file is only
 * readable with the folder it was saved with. Failures leave as std::runtime_error, which
 * AccountSession catches and reports.
 */
#include "account/session_store.h"

#include "common/diagnostics.h"
#include "common/paths.h"
#include "account/reply_router.h"
#include "platform/data_protection.h"
#include "platform/private_file.h"
#include "platform/regular_file.h"

#include <stdexcept>

namespace kavri::account {
namespace {

constexpr int kFormatVersion = 1;
constexpr std::uintmax_t kMaxSessionFileSize = 16 * 1024 * 1024;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::string& in) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    while (i + 2 < in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
        i += 3;
    }
    // One byte left over gives two digits and "==", two give three digits and "=". "M" (0x4D)
    // splits into 19 and 16, so it becomes "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& in) {
    if (in.size() % 4 != 0) throw std::runtime_error("protected token is not base64");
    std::string out;
    // v gathers six bits per digit and bits counts those not yet written out. For "TQ==" v becomes
    // 19 * 64 + 16 = 1232 with 12 bits; shifting by the 4 left over gives 77, "M". Older bits run
    // off the top of v harmlessly, as each byte is masked with 0xFF.
    unsigned v = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '=') {
            // Padding may stand only in the last two places.
            if (i + 2 < in.size()) throw std::runtime_error("protected token is not base64");
            ++padding;
            continue;
        }
        // A digit after padding, as in "TQ=A", is refused here.
        if (padding) throw std::runtime_error("protected token is not base64");
        // The length of 64 leaves out the array's closing NUL, so a NUL byte in the input is not
        // taken for a digit.
        const char* p = std::char_traits<char>::find(kBase64, 64, c);
        if (!p) throw std::runtime_error("protected token is not base64");
        v = (v << 6) | static_cast<unsigned>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::filesystem::path get_session_path() {
    const std::filesystem::path folder = user_data_dir();
    if (folder.empty()) throw std::runtime_error("no per-user data folder (APPDATA is not set)");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Resets ec, so the test below sees only the outcome of the creation and not what
        // is_directory left for a missing folder.
        std::filesystem::create_directory(folder, ec);
        if (ec) throw std::runtime_error("cannot create " + folder.u8string() + ": " + ec.message());
    }
    return folder / "session.pkl";
}

// file_ is declared before key_folder_ and so is already set when its parent is read; swapping the
// two fields would break this.
SessionStore::SessionStore() : file_(get_session_path()), key_folder_(file_.parent_path()) {}

SessionStore::SessionStore(std::filesystem::path session_file, std::filesystem::path key_folder)
    : file_(std::move(session_file)), key_folder_(std::move(key_folder)) {}

void SessionStore::save(const StoredSession& session) const {
    const platform::DataProtection protection(key_folder_);
    const auto sealed = protection.protect(session.token);
    // Thrown before the file is touched, so a token that cannot be protected costs nothing already
    // stored.
    if (!sealed.ok) throw std::runtime_error("cannot protect the token: " + sealed.error);
    // A notice can come with success: it is written out, and the save goes on.
    if (!sealed.notice.empty()) write_line(sealed.notice);

    Json doc = Json::object();
    doc["format"] = kFormatVersion;
    doc["token"] = base64_encode(sealed.data);
    // load refuses a "user_data" that is neither null nor an object, so no other kind may be
    // written.
    doc["user_data"] = session.user_data.is_object() ? session.user_data : Json::object();
    doc["is_logged_in"] = session.is_logged_in;

    std::string error;
    if (!platform::write_private_file(file_, to_text(doc, NonAscii::Escaped), error)) {
        throw std::runtime_error(error);
    }
}

std::optional<StoredSession> SessionStore::load() const {
    const platform::FileRead whole = platform::read_regular_file(file_, kMaxSessionFileSize);
    // No file is an ordinary state, not a failure, and is kept apart from a file that cannot be
    // read.
    if (whole.outcome == platform::FileReadOutcome::Missing) return std::nullopt;
    if (whole.outcome != platform::FileReadOutcome::Read)
        throw std::runtime_error("cannot read " + file_.u8string() + ": " + whole.error);

    Json doc;
    std::string parse_error;
    if (!try_parse(whole.bytes, doc, &parse_error)) throw std::runtime_error("session file is damaged: " + valid_utf8(parse_error));
    if (!doc.is_object()) throw std::runtime_error("session file is damaged: not an object");

    // A member that is absent or null keeps its default; only a present one of the wrong type
    // counts as damage. A file holding just {} thus loads as signed out with no token.
    StoredSession s;
    if (auto it = doc.find("is_logged_in"); it != doc.end() && !it->is_null()) {
        if (!it->is_boolean()) throw std::runtime_error("session file is damaged: \"is_logged_in\" is not a boolean");
        s.is_logged_in = it->get<bool>();
    }
    if (auto it = doc.find("user_data"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) throw std::runtime_error("session file is damaged: \"user_data\" is not an object");
        s.user_data = *it;
    }
    if (auto it = doc.find("token"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) throw std::runtime_error("session file is damaged: \"token\" is not text");
        const std::string sealed = it->get<std::string>();
        // An empty text means no token, and the key is not needed for it.
        if (!sealed.empty()) {
            const platform::DataProtection protection(key_folder_);
            const auto plain = protection.unprotect(base64_decode(sealed));
            if (!plain.ok) throw std::runtime_error("cannot unprotect the token: " + plain.error);
            s.token = plain.data;
        }
    }
    return s;
}

bool SessionStore::clear() const {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return false;
    if (!std::filesystem::remove(file_, ec) || ec) {
        throw std::runtime_error("cannot remove " + file_.u8string() + ": " + ec.message());
    }
    return true;
}

}  // namespace kavri::account
