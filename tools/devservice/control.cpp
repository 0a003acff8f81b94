// The test control surface, for tests that run devservice as a program:
//   GET    /_control/requests          what was received (JSON array)
//   DELETE /_control/requests          forget it
//   POST   /_control/fault             {"path", "status", "body", "content_type", "delay_ms", "hang", "held"},
//                                       or {"path", "size": N} (200 with N bytes and their Content-Length),
//                                       or {"path", "endless": true} (200, a chunked body without end)
//   POST   /_control/release           answer held requests
//   POST   /_control/version           what every version query gets from now on, one of:
//                                       {"version": "1.2.0"} or {"version": null} (none, the default),
//                                       {"status": N, "body", "content_type"}, {"body", "content_type"}
//                                       (status 200), {"silent": true} (never answered)
//   POST   /_control/servers           the server list (JSON array)
//   GET    /_control/last-token        {"token"} most recently issued
//   POST   /_control/flag              {"code", and one of "status": N, "size": N, "hang", "gzip", "redirect",
//                                       "trickle", "not_image", "huge_picture", "serve": true}
//   GET    /_control/flag-requests     codes asked for at /w40/<code>.png, oldest first
//   POST   /_control/google            {"deny_consent": bool, "email": "..."} (google_oauth.cpp)

#include "dev_service.h"
#include "flag_images.h"
#include "routes.h"

#include <httplib.h>

namespace kavri::devservice {

void mount_control(httplib::Server& server, DevService& service) {
    server.Get("/_control/requests", [&service](const httplib::Request&, httplib::Response& res) {
        Json all = Json::array();
        for (const auto& r : service.requests()) all.push_back(r.to_json());
        send_json(res, 200, all);
    });
    server.Delete("/_control/requests", [&service](const httplib::Request&, httplib::Response& res) {
        service.clear_requests();
        send_json(res, 200, Json::object());
    });
    server.Post("/_control/fault", [&service](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!try_parse(req.body, body) || !body.is_object() || !body.value("path", Json()).is_string()) {
            send_json(res, 400, Json{{"error", "expected {\"path\": ...}"}});
            return;
        }
        Fault f;
        if (body.value("hang", false)) {
            f.kind = Fault::Kind::Hang;
        } else if (body.value("size", Json()).is_number_unsigned()) {
            f.kind = Fault::Kind::Huge;
            f.size = body["size"].get<std::uint64_t>();
        } else if (body.value("endless", false)) {
            f.kind = Fault::Kind::Endless;
        } else if (body.contains("delay_ms")) {
            f.kind = Fault::Kind::Delay;
            f.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
        } else {
            f.status = body.value("status", 500);
            f.body = body.value("body", std::string());
            f.content_type = body.value("content_type", std::string("application/json"));
            f.held = body.value("held", false);
        }
        service.inject(body["path"].get<std::string>(), std::move(f));
        send_json(res, 200, Json::object());
    });
    server.Post("/_control/release", [&service](const httplib::Request&, httplib::Response& res) {
        service.release_hung();
        send_json(res, 200, Json::object());
    });
    server.Post("/_control/version", [&service](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!try_parse(req.body, body) || !body.is_object()) {
            send_json(res, 400, Json{{"error", "expected a JSON object"}});
            return;
        }
        if (body.contains("version")) {
            const Json& version = body["version"];
            if (!version.is_string() && !version.is_null()) {
                send_json(res, 400, Json{{"error", "\"version\" is text or null"}});
                return;
            }
            service.set_latest_version(version.is_null() ? std::nullopt
                                                         : std::optional<std::string>(version.get<std::string>()));
            service.answer_version_with(std::nullopt);
        } else if (body.value("silent", false)) {
            Fault f;
            f.kind = Fault::Kind::Hang;
            service.answer_version_with(f);
        } else if (body.contains("status") || body.contains("body")) {
            Fault f;
            f.status = body.value("status", 200);
            f.body = body.value("body", std::string());
            f.content_type = body.value("content_type", std::string("application/json"));
            service.answer_version_with(f);
        } else {
            send_json(res, 400, Json{{"error", "expected \"version\", \"status\", \"body\" or \"silent\""}});
            return;
        }
        send_json(res, 200, Json::object());
    });
    server.Post("/_control/servers", [&service](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!try_parse(req.body, body) || !body.is_array()) {
            send_json(res, 400, Json{{"error", "expected an array"}});
            return;
        }
        service.set_servers(std::move(body));
        send_json(res, 200, Json::object());
    });
    server.Post("/_control/flag", [&service](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!try_parse(req.body, body) || !body.is_object() || !body.value("code", Json()).is_string()) {
            send_json(res, 400, Json{{"error", "expected {\"code\": ...}"}});
            return;
        }
        const std::string code = body["code"].get<std::string>();
        FlagImageControl& flags = service.flags();
        if (body.value("status", Json()).is_number_integer()) flags.respond_status(code, body["status"].get<int>());
        else if (body.value("hang", false)) flags.hang(code);
        else if (body.value("gzip", false)) flags.gzip(code);
        else if (body.value("redirect", false)) flags.redirect(code);
        else if (body.value("trickle", false)) flags.trickle(code);
        else if (body.value("size", Json()).is_number_unsigned()) flags.huge(code, body["size"].get<std::uint64_t>());
        else if (body.value("not_image", false)) flags.not_image(code);
        else if (body.value("huge_picture", false)) flags.huge_picture(code);
        else flags.serve(code);
        send_json(res, 200, Json::object());
    });
    server.Get("/_control/flag-requests", [&service](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, Json(service.flags().requested()));
    });
    server.Get("/_control/last-token", [&service](const httplib::Request&, httplib::Response& res) {
        const auto token = service.last_issued_token();
        send_json(res, 200, Json{{"token", token ? Json(*token) : Json()}});
    });
}

}  // namespace kavri::devservice
