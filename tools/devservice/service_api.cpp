// The service API rows under /api/: sign-in, sign-up, Google sign-in, user
// information, subscription link, server list, logout, and the version query.

#include "accounts.h"
#include "dev_service.h"
#include "routes.h"

#include <httplib.h>

namespace kavri::devservice {
namespace {

// The JSON object of a request body, or nullopt (and a 400) when the body is
// not an object.
std::optional<Json> json_object_body(const httplib::Request& req, httplib::Response& res) {
    // The reply is already filled in on failure, so callers just return on nullopt. A body such as
    // [1] parses but is still refused, because the handlers look members up by key.
    Json body;
    if (!try_parse(req.body, body) || !body.is_object()) {
        send_json(res, 400, Json{{"error", "Некорректный запрос"}});
        return std::nullopt;
    }
    return body;
}

// A missing key and a value that is not a string both read as "", so {"email": 5} counts as no
// email. The is_string() check comes first because get<std::string>() throws on other types.
std::string text_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Shared by login, sign-up and Google sign-in, so the client gets the same reply shape from each.
// Every call asks the store to issue a token for the account's email.
Json sign_in_reply(DevService& service, const Account& account) {
    Json reply = Json::object();
    reply["token"] = service.accounts().issue_token(account.email);
    reply["user"] = AccountStore::user_json(account);
    return reply;
}

// Maps the URL-safe alphabet onto the standard one, restores the padding, then gathers six bits
// per character and emits a byte whenever eight are ready.
std::string base64url_decode(const std::string& in) {
    std::string b64 = in;
    for (char& c : b64) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (b64.size() % 4) b64 += '=';
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of unused bits in val minus 8, so a byte is ready once it reaches 0. For
    // "TWE" (19, 22, 4) it goes -8, -2, 4: 1238 >> 4 gives 77, 'M'. The third character takes it
    // from -4 to 2 and gives 97, 'a'.
    int val = 0, bits = -8;
    for (unsigned char c : b64) {
        if (c == '=') break;
        const auto pos = chars.find(static_cast<char>(c));
        // One character outside the alphabet discards everything decoded so far, so the caller
        // never sees a partial payload.
        if (pos == std::string::npos) return {};
        val = (val << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// The e-mail claim of an OpenID Connect ID token. The stand-in trusts the
// token's payload; checking Google's signature is the Google stand-in's side.
std::optional<std::string> id_token_email(const std::string& id_token) {
    const auto first = id_token.find('.');
    // When there is no first dot, npos is passed on as it is, since npos + 1 would wrap to 0. For
    // "aa.bbb.cc" the dots are at 2 and 6, and the payload is the 3 characters from position 3.
    const auto second = id_token.find('.', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    Json claims;
    if (!try_parse(base64url_decode(id_token.substr(first + 1, second - first - 1)), claims) || !claims.is_object()) {
        return std::nullopt;
    }
    // An absent, non-string or empty claim arrives here as "", which leaves the caller a single
    // failure case.
    const std::string email = text_member(claims, "email");
    if (email.empty()) return std::nullopt;
    return email;
}

}  // namespace

// The handlers keep a reference to service, so it must outlive their use by the server. Each one
// returns as soon as a helper has answered with an error.
void mount_service_api(httplib::Server& server, DevService& service) {
    on_post(server, service, "/api/app/login/", [&service](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req, res);
        if (!body) return;
        // There is no emptiness check here: missing fields reach the store as empty strings, and
        // its refusal becomes the 401.
        const auto account = service.accounts().authenticate(text_member(*body, "email"), text_member(*body, "password"));
        if (!account) {
            send_json(res, 401, Json{{"error", "Неверный email или пароль"}});
            return;
        }
        send_json(res, 200, sign_in_reply(service, *account));
    });

    on_post(server, service, "/api/app/signup/", [&service](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req, res);
        if (!body) return;
        const std::string email = text_member(*body, "email");
        const std::string password = text_member(*body, "password");
        if (email.empty() || password.empty()) {
            send_json(res, 400, Json{{"error", "Укажите email и пароль"}});
            return;
        }
        // The store itself decides whether the address is free; an empty result is reported to the
        // client as a duplicate.
        const auto account = service.accounts().create(email, password);
        if (!account) {
            send_json(res, 400, Json{{"error", "Пользователь с таким email уже существует"}});
            return;
        }
        send_json(res, 200, sign_in_reply(service, *account));
    });

    on_post(server, service, "/api/google-signin/", [&service](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req, res);
        if (!body) return;
        const auto email = id_token_email(text_member(*body, "id_token"));
        if (!email) {
            send_json(res, 400, Json{{"error", "Недействительный Google токен"}});
            return;
        }
        auto account = service.accounts().find_by_email(*email);
        // An address not seen before gets its account here, so one route serves both first and
        // later Google sign-ins.
        if (!account) account = service.accounts().create(*email, std::string());
        send_json(res, 200, sign_in_reply(service, *account));
    });

    on_get(server, service, "/api/user-info/", [&service](const httplib::Request& req, httplib::Response& res) {
        const auto account = authenticate(req, res, service);
        if (!account) return;
        send_json(res, 200, AccountStore::user_json(*account));
    });

    on_get(server, service, "/api/app/subscription-link/", [&service](const httplib::Request& req, httplib::Response& res) {
        const auto account = authenticate(req, res, service);
        if (!account) return;
        send_json(res, 200, Json{{"subscription_link", AccountStore::subscription_link(*account)}});
    });

    on_get(server, service, "/api/vpn-servers/", [&service](const httplib::Request& req, httplib::Response& res) {
        // The account is needed only as a gate; the list returned does not depend on who asks.
        if (!authenticate(req, res, service)) return;
        send_json(res, 200, service.servers());
    });

    on_post(server, service, "/api/app/logout/", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res, service)) return;
        // This relies on authenticate() having run first: it turns away requests without a token,
        // so there is one to dereference here.
        service.accounts().revoke_token(*bearer_token(req));
        send_json(res, 200, Json{{"detail", "Successfully logged out."}});
    });

    // The version query needs no token, so a client can ask before signing in.
    on_get(server, service, "/api/version/win",
           [&service](const httplib::Request&, httplib::Response& res) { service.answer_version(res); });
}

}  // namespace kavri::devservice
