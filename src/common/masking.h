#pragma once
// Keeps the API token, passwords and the subscription link's user id out of
// diagnostic lines. Two layers: structured masking where a reply, a request or
// a link is printed, and a process-wide registry of live secrets that the line
// writer applies to every line as a last guard.

#include "common/json.h"

#include <string>
#include <string_view>

namespace kavri {

inline constexpr std::string_view kMask = "***";

// Registers a live secret for the last-guard registry: only long, random
// values (the API token, the link's user id). A typed password is masked
// where it is printed as a value (its field), never registered: a password
// such as "Xray" or "8080" would otherwise rewrite the program's own lines
// ("Killing existing *** process", "HTTP proxy: 127.0.0.1:***"). Shorter
// values are refused for the same reason.
inline constexpr size_t kMinRegisteredSecret = 16;
void register_secret(const std::string& value);
void forget_secret(const std::string& value);
std::string mask_registered_secrets(std::string text);

// "vless://<id>@host..." -> "vless://***@host...": the text before the first
// "@" (after any "vless://" prefix) is the user id. Text without "@" is
// returned unchanged.
std::string mask_link_user_id(std::string_view link);

// Every "vless://" link (the scheme in any letter case) inside free text
// has its user id masked: "see vless://<id>@host" -> "see vless://***@host".
std::string mask_links(std::string_view text);

// The user id alone in masked form, as printed in "UUID: ..." lines.
std::string mask_value(std::string_view value);

// A copy of `value` in which every member whose key names a secret (token,
// password, id_token, code, client_secret, ...) is "***" and every
// "subscription_link" value and every vless:// link, in a value or in a key,
// has its user id masked; recursive.
Json mask_secret_fields(const Json& value);

}  // namespace kavri
