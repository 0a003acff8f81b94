// Feeds arbitrary bodies to the reply router: decoding, the masked
// diagnostic line and the account handlers' reading of each route. The first
// byte picks the URL, the rest is the body.

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/vless_link.h"
#include "kavrivpn/account/account_replies.h"
#include "kavrivpn/account/reply_router.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace kavri;
using namespace kavri::account;

namespace {

const char* const kUrls[] = {
    "http://127.0.0.1:1/api/app/login/",
    "http://127.0.0.1:1/api/app/signup/",
    "http://127.0.0.1:1/api/user-info/",
    "http://127.0.0.1:1/api/app/subscription-link/",
    "http://127.0.0.1:1/api/vpn-servers/",
    "http://127.0.0.1:1/api/app/logout/",
    "http://127.0.0.1:1/api/google-signin/",
    "http://127.0.0.1:1/api/unknown/",
};

struct Session {
    Json user_data = Json::object();
    std::string token;
    std::string welcome;
};

ReplyHandlers handlers_for(Session& s) {
    ReplyHandlers h;
    auto sign_in = [&s](const Json& reply, const char* default_error) {
        const SignInReply r = read_sign_in_reply(reply, default_error);
        if (r.token) {
            s.token = *r.token;
            s.user_data = r.user;
            (void)member_or_unknown(s.user_data, "email");
            (void)member_or_unknown(s.user_data, "unique_id");
        }
        s.welcome = welcome_text(s.user_data);
    };
    h.login = [sign_in](const Json& r) { sign_in(r, "Ошибка входа"); };
    h.signup = [sign_in](const Json& r) { sign_in(r, "Ошибка регистрации"); };
    h.google_signin = [sign_in](const Json& r) { sign_in(r, "Ошибка Google авторизации"); };
    h.user_info = [&s](const Json& r) {
        (void)printable_reply(r);
        merge_user_info(s.user_data, r);
        s.welcome = welcome_text(s.user_data);
    };
    h.subscription_link = [&s](const Json& r) {
        if (auto link = read_subscription_link(r)) {
            s.user_data["subscription_link"] = *link;
            (void)VlessLink::user_id_of(*link);
        }
    };
    h.servers = [](const Json& r) { (void)r.is_array(); };
    h.logout = [&s] { s = Session{}; };
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_line_sink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* url = kUrls[data[0] % (sizeof kUrls / sizeof kUrls[0])];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    Session session;
    dispatch_reply(url, body, handlers_for(session));
    // Recorded failures are queued; hand them off so the queue stays small.
    analytics::flush(std::chrono::milliseconds(0));
    return 0;
}
