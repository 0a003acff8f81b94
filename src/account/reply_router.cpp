/*
 * Turns the raw bytes of a reply into a Json value and hands it to one handler chosen by text in
 * the URL. decode_reply_body checks for UTF-8, then blank text, then nesting, then JSON, and
 * reports a bad body through a status instead of throwing. dispatch_reply acts on that status,
 * writes the masked reply and only then calls the handler. Nothing is kept between calls.
 */
#include "account/reply_router.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "analytics/failure_report.h"

#include <cstdio>
#include <stdexcept>

namespace kavri::account {
namespace {

struct RouteText {
    const char* text;
    ReplyRoute route;
};

// Order matters: the first match wins.
constexpr RouteText kRoutes[] = {
    {"app/login", ReplyRoute::Login},
    {"app/signup", ReplyRoute::Signup},
    {"user-info", ReplyRoute::UserInfo},
    {"app/subscription-link", ReplyRoute::SubscriptionLink},
    {"vpn-servers", ReplyRoute::Servers},
    {"app/logout", ReplyRoute::Logout},
    {"google-signin", ReplyRoute::GoogleSignin},
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the offset of the first bad byte, or npos.
size_t first_invalid_utf8(std::string_view s) {
    // At the top of each turn i stands on the first byte of a character, so the offset returned is
    // that of a lead or stray byte, not of the continuation byte that failed.
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // Only the second byte ever has a narrower range. After E0 it starts at A0 and after F0 at
        // 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out surrogates;
        // after F4 it ends at 8F, which keeps to U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
        else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
        else if (b0 == 0xED) { len = 3; hi = 0x9F; }
        else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
        else if (b0 == 0xF0) { len = 4; lo = 0x90; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
        else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
        else return i;
        // A character cut off by the end of the text is bad at its lead byte. This test also keeps
        // the reads below in range.
        if (i + len > s.size()) return i;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi) return i;
        for (size_t k = 2; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF) return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

// Bracket depth outside strings; the parser itself is not recursive, but
// everything that walks the value afterwards is.
bool nesting_exceeds(std::string_view s, int limit) {
    // Kinds of bracket are not told apart, and the depth may fall below zero on malformed text;
    // refusing such text is left to try_parse.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote does not end the string while
            // a quote after an escaped backslash does.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            // With a limit of 256, the 256th open bracket passes and the 257th stops the scan.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// True for an empty view as well, which is how an empty body becomes {}.
bool is_blank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// For failures known only by a text; those that arrive as a std::exception go through
// report_failure.
void report_unexpected(const std::string& error) {
    write_line("Unexpected error in API response: " + error);
    analytics::record_failure("RouterError", error);
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t bad = first_invalid_utf8(text);
        if (bad == std::string_view::npos) {
            out.append(text);
            break;
        }
        out.append(text.substr(0, bad));
        out += "\xEF\xBF\xBD";
        // Drops one byte for each replacement and scans again from the next. A text ending in the
        // cut character E2 82 therefore gains two U+FFFD, one for each byte.
        text.remove_prefix(bad + 1);
    }
    return out;
}

std::optional<ReplyRoute> route_for_url(std::string_view url) {
    // A URL holding both "app/login" and "user-info" goes to Login, as that entry stands earlier
    // in the table.
    for (const auto& r : kRoutes) {
        if (url.find(r.text) != std::string_view::npos) return r.route;
    }
    return std::nullopt;
}

bool is_payment_url(std::string_view url) { return url.find("platega/create-payment") != std::string_view::npos; }

DecodedBody decode_reply_body(std::string_view bytes) {
    DecodedBody out;
    const size_t bad = first_invalid_utf8(bytes);
    if (bad != std::string_view::npos) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[bad])), bad);
        out.status = DecodedBody::Status::NotUtf8;
        out.error = buf;
        return out;
    }
    if (is_blank(bytes)) {
        out.value = Json::object();
        return out;
    }
    // Must come before try_parse: once a deep value exists, even masking it for the diagnostic
    // line would recurse through all its levels.
    if (nesting_exceeds(bytes, kMaxReplyDepth)) {
        out.status = DecodedBody::Status::TooDeep;
        out.error = "maximum nesting depth of " + std::to_string(kMaxReplyDepth) + " exceeded";
        return out;
    }
    if (!try_parse(std::string(bytes), out.value, &out.error)) {
        // The parser quotes what it last read, which may end inside a character.
        out.error = valid_utf8(out.error);
        out.status = DecodedBody::Status::NotJson;
        // Clears whatever the failed parse left, so a caller sees null and not half a reply.
        out.value = Json();
    }
    return out;
}

std::string printable_reply(const Json& reply) {
    // Masking works on the value, so it has to come before the text is made and cut.
    std::string text = to_text(mask_secret_fields(reply), NonAscii::Raw);
    if (text.size() <= kMaxPrintedReply) return text;
    // Cut on a character boundary, so the line stays valid UTF-8.
    size_t cut = kMaxPrintedReply;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const size_t whole = text.size();
    text.resize(cut);
    return text + "... (" + std::to_string(whole) + " bytes in all)";
}

void dispatch_reply(const std::string& url, std::string_view body, const ReplyHandlers& handlers) {
    try {
        DecodedBody decoded = decode_reply_body(body);
        switch (decoded.status) {
            case DecodedBody::Status::Ok:
                break;
            case DecodedBody::Status::NotJson:
                write_line("JSON decode error: " + decoded.error);
                analytics::record_failure("JSONDecodeError", decoded.error);
                return;
            case DecodedBody::Status::NotUtf8:
            case DecodedBody::Status::TooDeep:
                report_unexpected(decoded.error);
                return;
        }
        const Json& reply = decoded.value;
        // Written before the route is looked up, so a reply that no route matches still leaves its
        // line.
        write_line("API Response from " + url + ": " + printable_reply(reply));

        const auto route = route_for_url(url);
        if (!route) return;
        // A handler left unset is skipped; calling an empty std::function would throw.
        auto call = [&](const std::function<void(const Json&)>& handler) {
            if (handler) handler(reply);
        };
        switch (*route) {
            case ReplyRoute::Login: call(handlers.login); break;
            case ReplyRoute::Signup: call(handlers.signup); break;
            case ReplyRoute::UserInfo: call(handlers.user_info); break;
            case ReplyRoute::SubscriptionLink: call(handlers.subscription_link); break;
            case ReplyRoute::Servers: call(handlers.servers); break;
            case ReplyRoute::Logout:
                // Takes no value, but the body must still have decoded; a blank one does, as {}.
                if (handlers.logout) handlers.logout();
                break;
            case ReplyRoute::GoogleSignin: call(handlers.google_signin); break;
        }
    } catch (const std::exception& e) {
        report_failure("Unexpected error in API response", e);
    } catch (...) {
        // A handler may throw something not derived from std::exception, which must not leave this
        // function either.
        report_unexpected("unknown error");
    }
}

}  // namespace kavri::account
