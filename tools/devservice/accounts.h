#pragma once
// The stand-in service's accounts, in memory: e-mail and password, tokens
// issued at sign-in, and the subscription that user information reports.

#include "common/json.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavri::devservice {

struct Subscription {
    bool is_active = false;
    int days_left = 0;
    std::string subscription_type = "free";
    std::string start_date;  // ISO 8601 date-time, empty when never started
    std::string end_date;
};

struct Account {
    std::string email;
    std::string password;
    std::string unique_id;  // text, e.g. "100001"
    std::string vless_id;   // the VLESS user id inside the subscription link
    Subscription subscription;
};

class AccountStore {
public:
    AccountStore();

    // A new account; nullopt when the e-mail is taken.
    std::optional<Account> create(const std::string& email, const std::string& password);
    // The account whose e-mail and password match.
    std::optional<Account> authenticate(const std::string& email, const std::string& password) const;
    std::optional<Account> find_by_email(const std::string& email) const;
    std::optional<Account> find_by_unique_id(const std::string& unique_id) const;

    // Tokens: issued at every sign-in, revoked at logout.
    std::string issue_token(const std::string& email);
    std::optional<Account> account_for_token(const std::string& token) const;
    void revoke_token(const std::string& token);
    std::optional<std::string> last_issued_token() const;
    // Every token issued so far, revoked ones included.
    std::vector<std::string> issued_tokens() const;

    // Starts (or extends) a subscription by `days`.
    bool activate_subscription(const std::string& unique_id, int days, const std::string& type);
    void set_subscription(const std::string& email, const Subscription& subscription);

    // The "user" object of sign-in replies and the "user-info/" reply.
    static Json user_json(const Account& account);
    // The account's vless:// subscription link (loopback host).
    static std::string subscription_link(const Account& account);

private:
    Account* find_locked(const std::string& email);
    const Account* find_locked(const std::string& email) const;

    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
    struct Token {
        std::string value;
        std::string email;
    };
    std::vector<Token> tokens_;
    std::vector<std::string> issued_;
    int next_unique_id_ = 100001;
};

// The demo account that every fresh service holds.
inline constexpr const char* kDemoEmail = "demo@kavrivpn.local";
inline constexpr const char* kDemoPassword = "demo12345";

}  // namespace kavri::devservice
