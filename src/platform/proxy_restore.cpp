/*
 * Puts the saved proxy settings back while the system proxy still names a given server, and turns
 * a snapshot of such settings into one line of text and back. Going out, names and texts are
 * escaped first and joined with separators after; coming in, the text is split on the raw
 * separators first and each piece unescaped after, so a separator inside a value can't be mistaken
 * for structure. The reader refuses the whole text at the first malformed entry and never returns
 * part of a snapshot.
 */
#include "platform/internet_settings.h"

#include "platform/platform_error.h"

#include <cstdlib>

namespace kavri::platform {

// True means that the proxy was changed and committed. False means that it was off or named
// another server, and then the settings aren't even opened for writing. Errors from reading,
// opening or committing reach the caller.
bool restore_if_still(InternetSettings& settings, const std::string& server, const ProxySnapshot& before) {
    const ProxyValues now = settings.read();
    if (!now.enabled || now.server != server) return false;
    auto key = settings.open_for_write();
    try {
        // An empty snapshot takes the same way out as a refused one: the catch below switches the
        // proxy off.
        if (before.empty()) throw PlatformError("nothing saved");
        key->put_back(before);
    } catch (const PlatformError&) {
        // Saved settings these settings refuse (put_back sets nothing then)
        // are no reason to leave the proxy pointing here: off instead.
        key->set_proxy_enable(false);
    }
    // Serves both outcomes, the settings put back and the plain switch-off.
    key->commit();
    return true;
}

// The text form: settings joined by ";", each "name=k:payload" with k one
// of a (absent), s (text), i (number) and l (list, each item followed by
// ",");
// every byte but letters, digits, "." , "-" and "_" as "%XX".
namespace {

// The separators and "%" must stay outside this set, because both directions rely on it. Fixed
// ranges keep the answer independent of the locale.
bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string escaped(std::string_view raw) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : raw) {
        // Through unsigned char, since a negative char would index before the start of `hex`. For
        // ";" (0x3B) the digits are "3" and "B", giving "%3B".
        const auto b = static_cast<unsigned char>(c);
        if (plain(c)) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

// Strict inverse of escaped(): a cut-off escape, lower-case hex digits or a bare byte that should
// have been escaped give nullopt.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%4" has size 2 and is refused at i = 0, "%41" has size 3
            // and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            const auto digit = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            const int hi = digit(text[i + 1]);
            const int lo = digit(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (plain(c)) {
            out += c;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Yields one part more than there are separators, empty ones included, so empty text gives one
// empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::string snapshot_text(const ProxySnapshot& snapshot) {
    std::string out;
    for (const ProxySetting& s : snapshot) {
        if (!out.empty()) out += ';';
        out += escaped(s.name) + '=';
        switch (s.kind) {
            case ProxySetting::Kind::Absent: out += "a:"; break;
            case ProxySetting::Kind::Text: out += "s:" + escaped(s.text); break;
            case ProxySetting::Kind::Number: out += "i:" + std::to_string(s.number); break;
            case ProxySetting::Kind::Texts: {
                out += "l:";
                // The comma after each item tells an empty list ("l:") from a list of one empty
                // text ("l:,").
                for (const std::string& item : s.texts) out += escaped(item) + ',';
                break;
            }
        }
    }
    return out;
}

std::optional<ProxySnapshot> snapshot_from_text(std::string_view text) {
    ProxySnapshot snapshot;
    // Needed because split() would give one empty entry, which the loop refuses; an empty snapshot
    // is written as empty text.
    if (text.empty()) return snapshot;
    for (const std::string_view entry : split(text, ';')) {
        const size_t equals = entry.find('=');
        // The shortest entry has "=", the kind letter and ":" after the name: in "n=a:" equals is
        // 1 and the size 4. A trailing ";" leaves an empty entry, which fails here.
        if (equals == std::string_view::npos || entry.size() < equals + 3 || entry[equals + 2] != ':')
            return std::nullopt;
        ProxySetting s;
        const auto name = unescaped(entry.substr(0, equals));
        if (!name || name->empty()) return std::nullopt;
        s.name = *name;
        const std::string_view payload = entry.substr(equals + 3);
        switch (entry[equals + 1]) {
            case 'a':
                if (!payload.empty()) return std::nullopt;
                break;
            case 's': {
                const auto value = unescaped(payload);
                if (!value) return std::nullopt;
                s.kind = ProxySetting::Kind::Text;
                s.text = *value;
                break;
            }
            case 'i': {
                // Copied because strtoll needs a terminating NUL, which a view doesn't promise.
                const std::string digits(payload);
                if (digits.empty() || digits.size() > 19) return std::nullopt;
                char* end = nullptr;
                s.number = std::strtoll(digits.c_str(), &end, 10);
                // Refuses trailing characters: "12x" stops at the "x".
                if (*end != '\0') return std::nullopt;
                s.kind = ProxySetting::Kind::Number;
                break;
            }
            case 'l': {
                s.kind = ProxySetting::Kind::Texts;
                if (payload.empty()) break;
                if (payload.back() != ',') return std::nullopt;
                // The last comma is dropped before splitting, or it would add an empty item:
                // "a,b," becomes "a,b" and gives two.
                for (const std::string_view item : split(payload.substr(0, payload.size() - 1), ',')) {
                    const auto value = unescaped(item);
                    if (!value) return std::nullopt;
                    s.texts.push_back(*value);
                }
                break;
            }
            default: return std::nullopt;
        }
        snapshot.push_back(std::move(s));
    }
    return snapshot;
}

}  // namespace kavri::platform
