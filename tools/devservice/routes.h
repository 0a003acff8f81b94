#pragma once
// The route groups of the stand-in service, one file each.

#include "common/json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kavri::devservice {

class DevService;
struct Account;

// Rows of the service API under /api/ and the version query.
void mount_service_api(httplib::Server& server, DevService& service);
// The payment endpoint and the payment page that activates a subscription.
void mount_payment(httplib::Server& server, DevService& service);
// Pages the client opens in the browser: download and password reset.
void mount_pages(httplib::Server& server, DevService& service);
// Where the PostHog receiver is mounted under /posthog.
void mount_posthog(httplib::Server& server, const std::filesystem::path& events_file);
// The test control surface under /_control/.
void mount_control(httplib::Server& server, DevService& service);

// Shared by the route files. Routes of the service are registered through
// these, so every request is recorded and faults apply to it.
using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
void on_get(httplib::Server& server, DevService& service, const std::string& pattern, RouteHandler handler);
void on_post(httplib::Server& server, DevService& service, const std::string& pattern, RouteHandler handler);

void send_json(httplib::Response& res, int status, const Json& body);
void send_html(httplib::Response& res, int status, const std::string& title, const std::string& body_html);
// The account named by "Authorization: Token <t>"; answers 401 itself and
// returns nullopt when the header is missing or the token unknown.
std::optional<Account> authenticate(const httplib::Request& req, httplib::Response& res, DevService& service);
std::optional<std::string> bearer_token(const httplib::Request& req);

}  // namespace kavri::devservice
