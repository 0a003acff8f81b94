#include "common/clean_text.h"

#include <cstdio>

namespace kavri {
namespace {

// Decodes the UTF-8 sequence at text[i]; 0 when it is not a valid one.
size_t sequence_length(std::string_view text, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads on, so a sequence cut off at the end of the text is rejected
    // without reading past it.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 AF would decode to 0x2F, which fits in one byte, so it is refused as overlong.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_control(char32_t cp) { return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F); }

// The embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) and
// the invisible direction marks: each reorders the text around it.
bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

// The line and paragraph separators end a line in many viewers of a log.
bool is_line_separator(char32_t cp) { return cp == 0x2028 || cp == 0x2029; }

void append_escape(std::string& out, const char* format, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// Walks `text` one UTF-8 sequence at a time: `keep` decides, for each code
// point, whether it is copied as it stands (true) or handled by `replace`;
// a byte that starts no valid sequence goes to `bad_byte`.
template <typename Keep, typename Replace, typename BadByte>
std::string rewrite(std::string_view text, Keep keep, Replace replace, BadByte bad_byte) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const size_t len = sequence_length(text, i, cp);
        if (len == 0) {
            bad_byte(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (keep(cp)) {
            out.append(text.substr(i, len));
        } else {
            replace(out, cp);
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string printable_line(std::string_view text) {
    return rewrite(
        text, [](char32_t cp) { return !is_control(cp) && !is_bidi_control(cp) && !is_line_separator(cp); },
        [](std::string& out, char32_t cp) {
            append_escape(out, cp < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(cp));
        },
        [](std::string& out, unsigned char byte) { append_escape(out, "\\x%02x", byte); });
}

std::string display_text(std::string_view text) {
    // Line breaks count as controls and vanish without a space, so "a", a line break and "b"
    // become "ab"; tabs stay.
    return rewrite(
        text, [](char32_t cp) { return !is_control(cp) && !is_bidi_control(cp); }, [](std::string&, char32_t) {},
        [](std::string& out, unsigned char) { out += "\xEF\xBF\xBD"; });
}

}  // namespace kavri
