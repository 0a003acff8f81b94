#pragma once
// Reading the account's replies into plain values before any state changes,
// so a reply of the wrong shape fails whole (the router reports it) instead
// of leaving a half-applied sign-in.

#include "common/json.h"

#include <optional>
#include <string>

namespace kavri::account {

// A sign-in, sign-up or Google sign-in reply.
struct SignInReply {
    std::optional<std::string> token;  // present: the user signs in
    Json user = Json::object();        // the "user" object, {} when absent
    std::string error;                 // when no token: the reply's error or the default
};

// Throws std::runtime_error when the reply is not an object, "token" or
// "error" is not text, or "user" is not an object.
SignInReply read_sign_in_reply(const Json& reply, const std::string& default_error);

// Writes every member of a "user-info/" reply into the record, replacing
// values already there. Throws when the reply is not an object.
void merge_user_info(Json& user_data, const Json& reply);

// The "subscription_link" of a reply, nullopt when absent. Throws when the
// reply is not an object or the link is not text.
std::optional<std::string> read_subscription_link(const Json& reply);

// "Добро пожаловать, <name>": the record's e-mail up to its first "@", or
// "Пользователь" when the record has no e-mail text.
std::string welcome_text(const Json& user_data);

// A record member for analytics: as received, or "unknown" when absent.
Json member_or_unknown(const Json& user_data, const char* key);

// Throws std::runtime_error naming `what` when `value` is not an object.
const Json& require_object(const Json& value, const char* what);

}  // namespace kavri::account
