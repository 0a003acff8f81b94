// Feeds arbitrary settings text to the support buttons' checks: what they
// accept must be an https address with a host, a tg: link, or "mailto:" with
// one plain address; never a blank, a control, a byte outside ASCII, a query
// in the mailto or a second recipient.
//   build/fuzz/fuzz/support_link_fuzz -max_len=256 fuzz/corpus/support_link

#include "account/support_links.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kavri::account;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const SupportLink chat = support_chat_link(text);
    if (chat.url) {
        if (*chat.url != text) std::abort();
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F) std::abort();
        }
        const std::string l = lower(text);
        const bool https = l.rfind("https://", 0) == 0 && l.size() > 8 && l[8] != '/' && l[8] != '@';
        const bool tg = l.rfind("tg:", 0) == 0 && l.size() > 3;
        if (!https && !tg) std::abort();
    } else if (chat.refusal.empty()) {
        std::abort();
    }

    const SupportLink mail = support_mail_link(text);
    if (mail.url) {
        if (*mail.url != "mailto:" + text) std::abort();
        if (text.find_first_of("?&#%,; \t\r\n:/\\\"<>") != std::string::npos) std::abort();
        if (text.find('@') == std::string::npos || text.find('@') != text.rfind('@')) std::abort();
        for (const char c : text) {
            if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x21) std::abort();
        }
    } else if (mail.refusal.empty()) {
        std::abort();
    }
    return 0;
}
