/*
 * Turns the raw bytes of one connection into a request and a status. parse_request_head() keeps no
 * state between calls: it expects everything received so far and starts again from the first byte.
 * The first line goes to parse_request_line(), which fills the request and sends its query through
 * parse_query() and percent_decode(); later lines are only checked for form, and no header is
 * kept. The request is meant to be used only once the status is Complete.
 */
#include "google/callback_request.h"

#include <algorithm>

namespace kavri::google {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size test comes first, so the indexes below stay in range.
bool valid_version(std::string_view v) {
    // "HTTP/" digit "." digit
    return v.size() == 8 && v.substr(0, 5) == "HTTP/" && v[5] >= '0' && v[5] <= '9' && v[6] == '.' && v[7] >= '0' &&
           v[7] <= '9';
}

// The request's path and query: an origin-form target ("/callback?x") as it
// is, an absolute-form one ("http://localhost:9089/callback?x") from the
// first "/" after its authority.
std::string_view path_and_query(std::string_view target) {
    // An empty result means a target of neither form, such as "*", and makes the caller reject the
    // line.
    if (!target.empty() && target.front() == '/') return target;
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto slash = target.find('/', scheme_end + 3);
    if (slash == std::string_view::npos) return "/";
    return target.substr(slash);
}

// Writes to `out` only after every check has passed, so a rejected line leaves it untouched.
bool parse_request_line(std::string_view line, CallbackRequest& out) {
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return false;
    const std::string_view method = line.substr(0, first);
    if (!std::all_of(method.begin(), method.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
        return false;
    }
    std::string_view rest = line.substr(first + 1);
    std::string_view target;
    std::string_view version;
    const auto second = rest.find(' ');
    if (second == std::string_view::npos) {
        target = rest;  // "GET /path": the old one-line form
    } else {
        target = rest.substr(0, second);
        version = rest.substr(second + 1);
        // A further space lands in the version and fails here: "GET /a b HTTP/1.1" gives the
        // version "b HTTP/1.1".
        if (!valid_version(version)) return false;
    }
    if (target.empty()) return false;
    // Read as unsigned char, so bytes from 0x80 up aren't negative and pass; spaces and control
    // characters don't.
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    const std::string_view pq = path_and_query(target);
    if (pq.empty()) return false;

    out.method.assign(method);
    out.target.assign(target);
    out.version.assign(version);
    const auto q = pq.find('?');
    // Without "?" q is npos and the whole text is the path. "/callback?code=a&state=b" gives
    // "/callback" and two parameters; the path itself is not percent-decoded.
    std::string_view path = pq.substr(0, q);
    const auto fragment = path.find('#');
    out.path.assign(path.substr(0, fragment));
    if (q != std::string_view::npos) {
        std::string_view query = pq.substr(q + 1);
        query = query.substr(0, query.find('#'));
        out.query = parse_query(query);
    }
    return true;
}

// A space isn't a token character, so "Host : x" and an indented continuation line are both
// refused. The value isn't examined.
bool valid_header_line(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    return std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". The output isn't scanned again, so "%2541" becomes
            // "%41". An escape cut short by the end of the text is copied as written.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

QueryParams parse_query(std::string_view query) {
    QueryParams params;
    size_t start = 0;
    // After the last piece start becomes size + 1, which ends the loop; an empty query takes one
    // pass and adds nothing.
    while (start <= query.size()) {
        size_t end = query.find_first_of("&;", start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        // Split before decoding, so an escaped "&" or "=" stays data. "a=b=c" gives the value
        // "b=c".
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos) {
            std::string value = percent_decode(pair.substr(eq + 1));
            // Repeated names are all kept in order, and first_value() returns the earliest.
            if (!value.empty()) params.emplace_back(percent_decode(pair.substr(0, eq)), std::move(value));
        }
        start = end + 1;
    }
    return params;
}

std::optional<std::string> first_value(const QueryParams& params, std::string_view name) {
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return std::nullopt;
}

HeadParse parse_request_head(std::string_view bytes, size_t max_line, size_t max_head) {
    HeadParse result;
    // Lines end with CRLF; a bare LF is taken as well, as browsers' peers do.
    size_t pos = 0;
    bool first_line = true;
    for (;;) {
        const auto nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) {
            size_t pending = bytes.size() - pos;
            // A CR waiting for its LF is not part of the line.
            if (pending > 0 && bytes.back() == '\r') --pending;
            // Checked before the newline arrives, so a sender that never ends its first line is
            // refused once past max_line instead of being waited for.
            if (first_line && pending > max_line) result.status = HeadStatus::LineTooLong;
            else if (bytes.size() > max_head) result.status = HeadStatus::TooLarge;
            else result.status = HeadStatus::Incomplete;
            return result;
        }
        std::string_view line = bytes.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl + 1;
        if (first_line) {
            if (line.size() > max_line) {
                result.status = HeadStatus::LineTooLong;
                return result;
            }
            if (!parse_request_line(line, result.request)) {
                result.status = HeadStatus::Malformed;
                return result;
            }
            first_line = false;
            // The old one-line form has no headers.
            if (result.request.version.empty()) {
                result.status = HeadStatus::Complete;
                return result;
            }
            continue;
        }
        // pos counts the bytes through this line's end, including the closing blank line but not a
        // body behind it. A head of exactly max_head bytes passes.
        if (pos > max_head) {
            result.status = HeadStatus::TooLarge;
            return result;
        }
        if (line.empty()) {
            result.status = HeadStatus::Complete;
            return result;
        }
        if (!valid_header_line(line)) {
            result.status = HeadStatus::Malformed;
            return result;
        }
    }
}

}  // namespace kavri::google
