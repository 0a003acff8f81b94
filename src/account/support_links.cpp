/*
 * Decides whether the support chat and e-mail settings may be opened as links. Each answer carries
 * either a url or the reason for refusing, so callers test url first. The chat link is tested for
 * plain ASCII, then by scheme, then for what follows the scheme; the mail address is split at its
 * "@" and each side is held to a short list of characters. An accepted setting is copied
 * unchanged, with "mailto:" put before an address.
 */
#include "account/support_links.h"

#include <cctype>

namespace kavri::account {
namespace {

// Fixed ranges do not depend on the locale, and unlike std::isalpha they are well defined for a
// negative char.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, control characters and bytes outside ASCII never stand in a link
// the client opens: a program that gets it may split or read it its own way.
bool plain_ascii(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Leaves 0x21 to 0x7E: the space and DEL (0x7F) are refused too.
        if (u <= 0x20 || u >= 0x7F) return false;
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

SupportLink refused(std::string why) { return SupportLink{std::nullopt, std::move(why)}; }

// The scheme before the first ":", lower case; empty when the text has none.
std::string scheme_of(std::string_view text) {
    const size_t colon = text.find(':');
    // A scheme must start with a letter, so ":x" and "1a:x" have none.
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(text[0])) return {};
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        // A colon further on does not make a scheme: in "host/path:1" the "/" comes first and the
        // result is empty.
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
    }
    // Lower case is for comparing only: "HTTPS:" matches "https", while the returned url keeps the
    // setting's own spelling.
    return lower(text.substr(0, colon));
}

// The signs a support address needs; everything else ("?", "&", "#", "%",
// ",", ";") would mean something to the mail program that reads the link.
bool address_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '+' || c == '-' || c == '_'; }

bool domain_ok(std::string_view domain) {
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.front() == '-') return false;
    for (size_t i = 0; i < domain.size(); ++i) {
        const char c = domain[i];
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '-') return false;
        // With the ends checked above, refusing ".." leaves no empty label. A name without a dot
        // passes.
        if (c == '.' && i + 1 < domain.size() && domain[i + 1] == '.') return false;
    }
    return true;
}

}  // namespace

SupportLink support_chat_link(std::string_view setting) {
    if (setting.empty()) return refused("no support chat link is set");
    if (!plain_ascii(setting)) return refused("the support chat link holds blanks, controls or non-ASCII bytes");
    const std::string scheme = scheme_of(setting);
    if (scheme == "https") {
        // The scheme is known to be "https", so 6 is the length of "https:" and rest should begin
        // with "//".
        const std::string_view rest = setting.substr(6);
        // The order guards the index: a rest shorter than two characters fails the "//" test and
        // exactly "//" fails on size, so rest[2] exists when read. It is the host's first
        // character; a "/" there, as in "///x", means the host is empty.
        if (rest.substr(0, 2) != "//" || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#' ||
            rest[2] == '@' || rest[2] == ':') {
            return refused("the support chat link names no host");
        }
        return SupportLink{std::string(setting), {}};
    }
    if (scheme == "tg") {
        // Three characters are "tg:" alone; whatever follows it is not examined further.
        if (setting.size() == 3) return refused("the support chat link is an empty tg: link");
        return SupportLink{std::string(setting), {}};
    }
    return refused("the support chat link's scheme \"" + (scheme.empty() ? std::string("(none)") : scheme) +
                   "\" is not https or tg");
}

SupportLink support_mail_link(std::string_view address) {
    if (address.empty()) return refused("no support e-mail address is set");
    const size_t at = address.find('@');
    // Refuses a missing "@", an empty part before it, and a second "@", which could name another
    // recipient.
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) {
        return refused("the support e-mail address is not one plain address");
    }
    const std::string_view local = address.substr(0, at);
    for (const char c : local) {
        if (!address_char(c)) return refused("the support e-mail address is not one plain address");
    }
    // front and back need a non-empty local part, which the at == 0 test above ensures.
    if (local.front() == '.' || local.back() == '.' || !domain_ok(address.substr(at + 1))) {
        return refused("the support e-mail address is not one plain address");
    }
    // Needs no escaping: the checks above let through only letters, digits, a few plain signs and
    // the one "@".
    return SupportLink{"mailto:" + std::string(address), {}};
}

}  // namespace kavri::account
