#pragma once
// The parse-and-dispatch path of service API replies that arrived without a
// transport or HTTP error: decode the body, write the masked diagnostic line,
// and hand the value to the handler that the reply's URL names. Free of Qt so
// it can be driven by tests and the fuzzer without a window.

#include "common/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::account {

enum class ReplyRoute { Login, Signup, UserInfo, SubscriptionLink, Servers, Logout, GoogleSignin };

// The first route whose text occurs anywhere in the URL, in table order;
// nullopt when none does.
std::optional<ReplyRoute> route_for_url(std::string_view url);

// The payment reply is read by its own handler, never by the router.
bool is_payment_url(std::string_view url);

// Decoding a body: valid UTF-8, then JSON; empty or blank text is {}.
struct DecodedBody {
    enum class Status { Ok, NotUtf8, NotJson, TooDeep };
    Status status = Status::Ok;
    Json value;
    std::string error;
};
DecodedBody decode_reply_body(std::string_view bytes);

// Deeper nesting than this is refused before parsing; every later step
// (masking, printing) walks the value recursively.
inline constexpr int kMaxReplyDepth = 256;

struct ReplyHandlers {
    std::function<void(const Json&)> login;
    std::function<void(const Json&)> signup;
    std::function<void(const Json&)> user_info;
    std::function<void(const Json&)> subscription_link;
    std::function<void(const Json&)> servers;
    std::function<void()> logout;
    std::function<void(const Json&)> google_signin;
};

// Decodes, writes "API Response from <url>: <reply>" (token and link user
// id masked) and dispatches. Never throws: a bad body or a failing handler
// writes its diagnostic line and records the failure.
void dispatch_reply(const std::string& url, std::string_view body, const ReplyHandlers& handlers);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// for failure texts that quote outside input.
std::string valid_utf8(std::string_view text);

// The reply as printed in diagnostic lines: secrets masked, one line, cut
// after kMaxPrintedReply bytes with a note of its whole length (a large
// list is not worth a screenful of a terminal).
inline constexpr size_t kMaxPrintedReply = 4096;
std::string printable_reply(const Json& reply);

}  // namespace kavri::account
