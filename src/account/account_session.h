#pragma once
// The signed-in state of the window: the flag, the user record and the API
// token, and the session file that keeps them across restarts. Every change
// of the token goes through set_token, which hands it on to the API client.
// Free of Qt: the window passes the API client's set_token as the sink.

#include "common/json.h"

#include <functional>
#include <string>

namespace kavri::account {

class AccountSession {
public:
    // Receives every new token (empty clears it), in the order set.
    using TokenSink = std::function<void(const std::string& token)>;

    explicit AccountSession(TokenSink token_sink);

    bool is_logged_in() const { return logged_in_; }
    // The user record: {} when signed out.
    const Json& user_data() const { return user_data_; }
    // Empty when signed out.
    const std::string& token() const { return token_; }

    // The one place the token changes.
    void set_token(const std::string& token);

    // A reply with a token or a restored session: the token, the flag and
    // the record, in that order. A link in the record is registered as a
    // secret so it never reaches a diagnostic line.
    void sign_in(const std::string& token, Json user);
    // The flag off, the token cleared, the record emptied, in that order.
    void sign_out();

    // Every member of a "user-info/" reply written into the record, replacing
    // values already there. Throws std::runtime_error when the reply is not
    // an object (the record then stays as it was).
    void merge_user_info(const Json& reply);
    // The record's "subscription_link"; its user id is registered as a secret.
    void set_subscription_link(const std::string& link);

    // The session file. Each writes its own diagnostic line and event and
    // reports its own failure ("Error saving session: ..." and so on); none
    // throws.
    void save() const;
    // Restores a usable stored session through sign_in, then runs
    // `on_restored` before "Session loaded successfully" is written and
    // recorded. False when there is no file, it holds no usable session, or
    // reading it (or `on_restored`) failed.
    bool load(const std::function<void()>& on_restored);
    void clear() const;

private:
    TokenSink token_sink_;
    std::string token_;
    bool logged_in_ = false;
    Json user_data_ = Json::object();
};

}  // namespace kavri::account
