/*
 * Writes Json values as one-line text with the spacing of Python's json module, and parses text
 * into Json with failures reported as false. Writing is recursive: write_value walks objects and
 * arrays and sends keys and strings through write_string, which decodes bytes to code points
 * first, so malformed UTF-8 is already U+FFFD before it is escaped or encoded again. Parsing is
 * left to the library, whose exceptions become short error texts.
 */
#include "common/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kavri {
namespace {

// Decodes one UTF-8 sequence starting at s[i]; returns the code point and
// advances i, or returns U+FFFD and advances by one byte when malformed.
char32_t next_code_point(const std::string& s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else { ++i; return 0xFFFD; }
    // A sequence cut off by the end of the string is refused here, before the loop could read past
    // the last byte.
    if (i + static_cast<size_t>(len) > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        // Consumes the lead byte alone, so the byte that broke the sequence is read again on its
        // own: C3 followed by "A" gives U+FFFD, then "A".
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 AF would spell "/" (0x2F) in two bytes where one is enough, so it is refused as overlong;
    // surrogates and values past U+10FFFF are no characters either.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += static_cast<size_t>(len);
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_u_escape(std::string& out, unsigned value) {
    char buf[8];
    // The buffer fits a backslash, "u", four digits and the final zero. Values must stay within
    // 0xFFFF, which is why write_string splits larger code points first.
    std::snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

void write_string(std::string& out, const std::string& s, NonAscii mode) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        // A continue in this switch goes on with the while loop, so characters with a short escape
        // skip the tests below it.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp < 0x20) {
            append_u_escape(out, static_cast<unsigned>(cp));
        } else if (mode == NonAscii::Escaped && cp > 0x7E) {
            if (cp >= 0x10000) {
                // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600,
                // whose upper ten bits give D83D and lower ten DE00.
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
            } else {
                append_u_escape(out, static_cast<unsigned>(cp));
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

void write_value(std::string& out, const Json& v, NonAscii mode) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                write_string(out, it.key(), mode);
                out += ": ";
                write_value(out, it.value(), mode);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, e, mode);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), mode);
            break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // The library's dump() would write null for NaN and the infinities; Python's json
            // module spells them this way.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += v.dump();
            break;
        }
        case Json::value_t::discarded:
            out += "null";
            break;
        default:
            out += v.dump();  // null, booleans, integers: identical in both forms
            break;
    }
}

}  // namespace

std::string to_text(const Json& value, NonAscii non_ascii) {
    std::string out;
    write_value(out, value, non_ascii);
    return out;
}

namespace {

// The parser's own texts quote what it last read, which may be a piece of a
// token or of a subscription link cut off mid-reply. A failure text names the
// kind and the place only, never a byte of the input.
std::string parse_failure_text(const std::string& text, const nlohmann::json::parse_error& e) {
    std::string kind = e.what();
    // The library puts its exception name and position before the first ": ", so the cut leaves
    // text such as "syntax error while parsing value".
    if (const auto at = kind.find(": "); at != std::string::npos) kind.erase(0, at + 2);
    if (const auto quoted = kind.find("; last read:"); quoted != std::string::npos) kind.erase(quoted);
    // The parser counts bytes from 1; the place is given the way people and
    // Python's json module give it.
    const size_t offset = e.byte > 0 ? std::min<size_t>(e.byte - 1, text.size()) : 0;
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return kind + ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
           std::to_string(offset) + ")";
}

}  // namespace

bool try_parse(const std::string& text, Json& out, std::string* error) {
    try {
        // The assignment happens after a complete parse, so a throw leaves `out` as it was.
        out = Json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        if (error) *error = parse_failure_text(text, e);
        return false;
    } catch (const nlohmann::json::out_of_range&) {
        // A number too large for any number type; the parser's text quotes it.
        if (error) *error = "number out of range";
        return false;
    } catch (const std::exception&) {
        if (error) *error = "malformed document";
        return false;
    }
}

}  // namespace kavri
