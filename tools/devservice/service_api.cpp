// The service API rows under /api/: sign-in, sign-up, Google sign-in, user
// information, subscription link, server list, logout, and the version query.

#include "accounts.h"
#include "dev_service.h"
#include "google_oauth.h"
#include "routes.h"

#include <httplib.h>

#include <random>

namespace kavri::devservice {
namespace {

// The JSON object of a request body, or nullopt (and a 400) when the body is
// not an object.
std::optional<Json> json_object_body(const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!try_parse(req.body, body) || !body.is_object()) {
        send_json(res, 400, Json{{"error", "Некорректный запрос"}});
        return std::nullopt;
    }
    return body;
}

std::string text_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string random_password() {
    std::random_device source;
    std::string out;
    for (int i = 0; i < 24; ++i) out += "abcdefghijklmnopqrstuvwxyz0123456789"[source() % 36];
    return out;
}

Json sign_in_reply(DevService& service, const Account& account) {
    Json reply = Json::object();
    reply["token"] = service.accounts().issue_token(account.email);
    reply["user"] = AccountStore::user_json(account);
    return reply;
}

}  // namespace

void mount_service_api(httplib::Server& server, DevService& service) {
    on_post(server, service, "/api/app/login/", [&service](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req, res);
        if (!body) return;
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
        // Only ID tokens that the Google stand-in signed for this client.
        const auto email = service.google().verify_id_token(text_member(*body, "id_token"));
        if (!email) {
            send_json(res, 400, Json{{"error", "Недействительный Google токен"}});
            return;
        }
        auto account = service.accounts().find_by_email(*email);
        // First use creates the account; its password is one nobody knows.
        if (!account) account = service.accounts().create(*email, random_password());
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
        if (!authenticate(req, res, service)) return;
        send_json(res, 200, service.servers());
    });

    on_post(server, service, "/api/app/logout/", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res, service)) return;
        service.accounts().revoke_token(*bearer_token(req));
        send_json(res, 200, Json{{"detail", "Successfully logged out."}});
    });

    on_get(server, service, "/api/version/win",
           [&service](const httplib::Request&, httplib::Response& res) { service.answer_version(res); });
}

}  // namespace kavri::devservice
