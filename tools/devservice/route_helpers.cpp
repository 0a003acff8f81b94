// Helpers shared by the route files: registration through the recorder and
// fault injector, replies, and token authentication.

#include "accounts.h"
#include "dev_service.h"
#include "routes.h"

#include <httplib.h>

namespace kavri::devservice {

namespace {
// Wraps a handler so that the service sees the request first; when intercept returns true, the
// handler doesn't run and the response stays as intercept left it. The service must outlive the
// server's handlers.
RouteHandler intercepted(DevService& service, RouteHandler handler) {
    return [&service, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        if (!service.intercept(req, res)) handler(req, res);
    };
}
}  // namespace

void on_get(httplib::Server& server, DevService& service, const std::string& pattern, RouteHandler handler) {
    server.Get(pattern, intercepted(service, std::move(handler)));
}

void on_post(httplib::Server& server, DevService& service, const std::string& pattern, RouteHandler handler) {
    server.Post(pattern, intercepted(service, std::move(handler)));
}

// "Token abc" gives "abc". The scheme is case-sensitive, and a missing header or a bare "Token "
// gives nullopt.
std::optional<std::string> bearer_token(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    const std::string prefix = "Token ";
    if (value.compare(0, prefix.size(), prefix) != 0 || value.size() == prefix.size()) return std::nullopt;
    return value.substr(prefix.size());
}

// On failure the 401 is already in res, so a caller must return without writing its own reply. The
// detail tells a missing token from an unknown one.
std::optional<Account> authenticate(const httplib::Request& req, httplib::Response& res, DevService& service) {
    const auto token = bearer_token(req);
    std::optional<Account> account = token ? service.accounts().account_for_token(*token) : std::nullopt;
    if (!account) {
        send_json(res, 401, Json{{"detail", token ? "Invalid token." : "Authentication credentials were not provided."}});
    }
    return account;
}

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(to_text(body, NonAscii::Raw), "application/json");
}

// Title and body are inserted as they are, so callers escape any outside text first, as error_page
// does.
void send_html(httplib::Response& res, int status, const std::string& title, const std::string& body_html) {
    res.status = status;
    res.set_content("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + title +
                        "</title></head>\n<body>\n" + body_html + "\n</body></html>\n",
                    "text/html; charset=utf-8");
}

}  // namespace kavri::devservice
