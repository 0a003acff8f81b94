/*
 * Checks the shape of decoded service replies and copies out what the client needs. The reply
 * readers throw std::runtime_error on a wrong type, naming the type found, while welcome_text and
 * member_or_unknown read the record already held and fall back to a default instead. The functions
 * keep no state of their own; merge_user_info alone writes to an argument.
 */
#include "account/account_replies.h"

#include "common/clean_text.h"

#include <stdexcept>

namespace kavri::account {
namespace {

std::string type_of(const Json& v) { return v.type_name(); }

}  // namespace

const Json& require_object(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw std::runtime_error(std::string(what) + " must be a JSON object, not " + type_of(value));
    }
    return value;
}

SignInReply read_sign_in_reply(const Json& reply, const std::string& default_error) {
    require_object(reply, "reply");
    SignInReply out;
    if (auto it = reply.find("token"); it != reply.end()) {
        if (!it->is_string()) throw std::runtime_error("\"token\" must be text, not " + type_of(*it));
        out.token = it->get<std::string>();
        // A null "user" counts as absent and leaves the {} default; any other non-object throws,
        // and the token read above is dropped with it.
        if (auto user = reply.find("user"); user != reply.end() && !user->is_null()) {
            out.user = require_object(*user, "\"user\"");
        }
        // A token settles the outcome: an "error" standing beside it is not read.
        return out;
    }
    out.error = default_error;
    if (auto it = reply.find("error"); it != reply.end()) {
        if (!it->is_string()) throw std::runtime_error("\"error\" must be text, not " + type_of(*it));
        out.error = it->get<std::string>();
    }
    return out;
}

void merge_user_info(Json& user_data, const Json& reply) {
    require_object(reply, "user information");
    // Assigning by key throws on a Json that is, say, an array or a string, so such a record
    // starts afresh as {}.
    if (!user_data.is_object()) user_data = Json::object();
    for (auto it = reply.begin(); it != reply.end(); ++it) user_data[it.key()] = it.value();
}

std::optional<std::string> read_subscription_link(const Json& reply) {
    require_object(reply, "subscription reply");
    auto it = reply.find("subscription_link");
    if (it == reply.end()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error("\"subscription_link\" must be text, not " + type_of(*it));
    return it->get<std::string>();
}

std::string welcome_text(const Json& user_data) {
    std::string source = "Пользователь";
    if (user_data.is_object()) {
        if (auto it = user_data.find("email"); it != user_data.end() && it->is_string()) source = it->get<std::string>();
    }
    // With "@" at offset 3 the first three bytes are shown; a text without "@" is shown whole.
    const size_t at = source.find('@');
    // The name comes from the service and is shown in a label: nothing of it
    // may reorder or hide what the label shows.
    return "Добро пожаловать, " + display_text(at == std::string::npos ? source : source.substr(0, at));
}

Json member_or_unknown(const Json& user_data, const char* key) {
    if (user_data.is_object()) {
        if (auto it = user_data.find(key); it != user_data.end()) return *it;
    }
    return "unknown";
}

}  // namespace kavri::account
