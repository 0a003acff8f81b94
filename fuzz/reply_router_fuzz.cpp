// Feeds arbitrary bodies to the reply router: decoding, the masked
// diagnostic line and the account handlers' reading of each route. The first
// byte picks the URL; the second picks the mode: odd plants a token as the
// first member of the body ({"token": "<token, maybe cut off>) before the
// rest of the input, which then ends the reply any way it likes. No planted
// token may ever reach a diagnostic line or an event: every line and every
// batch sent is checked, and a leak stops the run.

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/vless_link.h"
#include "account/account_replies.h"
#include "account/reply_router.h"

#include "common/settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Random-looking, and long enough that nothing else of the run writes it.
const std::string kPlanted = "tK9f3aQ7zL2mX8vB4nC6pW1eR5yU0iO";
// Any run of this many of its first characters counts as the token leaking.
constexpr size_t kProbe = 8;

void stop_on_leak(std::string_view text) {
    if (text.find(std::string_view(kPlanted).substr(0, kProbe)) != std::string_view::npos) __builtin_trap();
}

// Every batch the facility would send, checked instead of sent.
class LeakCheckingTransport : public analytics::Transport {
public:
    Result send(const std::string&, const std::string& body) override {
        stop_on_leak(body);
        return Result{200, {}};
    }
};

std::string planted_body(std::string_view rest) {
    const size_t cut = kProbe + static_cast<size_t>(rest.empty() ? 0 : static_cast<unsigned char>(rest[0])) %
                                    (kPlanted.size() - kProbe + 1);
    std::string tail(rest.empty() ? std::string_view() : rest.substr(1));
    // The rest may end the reply in any way, but may not spell the token
    // itself: only the planted copy is under test.
    const std::string probe = kPlanted.substr(0, kProbe);
    for (size_t at = tail.find(probe); at != std::string::npos; at = tail.find(probe, at)) tail[at] = '_';
    return "{\"token\": \"" + kPlanted.substr(0, cut) + tail;
}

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
    set_line_sink(stop_on_leak);
    analytics::set_transport(std::make_unique<LeakCheckingTransport>());
    // Sending needs a key and a host; the transport above never reaches it.
    Settings settings;
    settings.posthog_key = "phc_fuzz";
    settings.posthog_host = "http://127.0.0.1:9";
    analytics::setup_backend_module(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* url = kUrls[data[0] % (sizeof kUrls / sizeof kUrls[0])];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool plant = !input.empty() && (static_cast<unsigned char>(input[0]) & 1u);
    const std::string body = plant ? planted_body(input.substr(1)) : std::string(input);
    Session session;
    dispatch_reply(url, body, handlers_for(session));
    // Recorded failures are queued; hand them off so the queue stays small.
    analytics::flush(std::chrono::milliseconds(0));
    return 0;
}
