#pragma once
// What the dashboard's support buttons may open. Both addresses are
// settings, and a browser hands whatever it is given to the program that
// claims the scheme: a "file:" link opens a local file, a "mailto:" with
// "attach=" parameters makes some mail programs attach a local file. So the
// chat link is https (a web page) or tg: (Telegram's own links), and the
// e-mail button opens a plain "mailto:" with one address and nothing else.

#include <optional>
#include <string>
#include <string_view>

namespace kavri::account {

struct SupportLink {
    std::optional<std::string> url;  // what to open; empty when refused
    std::string refusal;             // why it was refused
};

// The support chat setting as it is to be opened: an https address with a
// host, or a tg: link.
SupportLink support_chat_link(std::string_view setting);

// "mailto:" followed by the support address: one address of letters, digits
// and ".", "+", "-", "_", one "@" and a domain; so no query ("?subject=",
// "?attach="), no second recipient, nothing encoded.
SupportLink support_mail_link(std::string_view address);

}  // namespace kavri::account
