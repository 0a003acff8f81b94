// Pages that the client opens in the user's browser.

#include "routes.h"

#include <httplib.h>

namespace kavri::devservice {

// Both pages are fixed text and use nothing from the service themselves; it is passed on so that
// on_get can let it intercept the request first.
void mount_pages(httplib::Server& server, DevService& service) {
    on_get(server, service, "/api/download/win", [](const httplib::Request&, httplib::Response& res) {
        send_html(res, 200, "Скачать KAVRI VPN",
                  "<h1>KAVRI VPN для Windows</h1>\n<p>Последняя версия клиента.</p>");
    });
    // The form names no action, so a browser submits it to this page's own address.
    on_get(server, service, "/password-reset/", [](const httplib::Request&, httplib::Response& res) {
        send_html(res, 200, "Восстановление пароля",
                  "<h1>Восстановление пароля</h1>\n<form method=\"post\"><input name=\"email\" type=\"email\">"
                  "<button type=\"submit\">Восстановить</button></form>");
    });
}

}  // namespace kavri::devservice
