/*
 * Keeps accounts, their subscriptions and their login tokens in memory, and renders an account as
 * JSON or as a link. Public members that touch this state lock mutex_ and hand out copies, so a
 * caller changes an account only through the store, not through what it was given. A token leads
 * to an email and the email to an account, looked up afresh on each request. The store starts with
 * one demo account that has an active subscription.
 */
#include "accounts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace kavri::devservice {
namespace {

// Gives two digits per byte, so 16 bytes make 32 characters. The generator is shared by all
// callers and seeded once per process, hence its own mutex.
std::string random_hex(size_t bytes) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    char buf[3];
    for (size_t i = 0; i < bytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(rng() & 0xFF));
        out += buf;
    }
    return out;
}

// Cuts 32 random digits into groups of 8, 4, 4, 4 and 12. No version or variant bits are set, so
// it has only the shape of a UUID.
std::string uuid_like() {
    const std::string h = random_hex(16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Formats in UTC, as the "Z" states; the epoch gives "1970-01-01T00:00:00Z". gmtime_r fills a
// local tm, so threads don't share a result.
std::string iso_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

AccountStore::AccountStore() {
    // The store is still empty, so create can't meet a duplicate and demo holds a value. It is a
    // copy, which is why the subscription goes in through set_subscription.
    auto demo = create(kDemoEmail, kDemoPassword);
    const auto now = std::chrono::system_clock::now();
    Subscription s;
    s.is_active = true;
    s.days_left = 30;
    s.subscription_type = "premium";
    s.start_date = iso_time(now);
    s.end_date = iso_time(now + std::chrono::hours(24 * 30));
    set_subscription(demo->email, s);
}

// The caller must hold mutex_, which this doesn't lock itself, and must not use the pointer after
// releasing it. Emails are compared exactly, case included.
Account* AccountStore::find_locked(const std::string& email) {
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == email; });
    return it == accounts_.end() ? nullptr : &*it;
}

const Account* AccountStore::find_locked(const std::string& email) const {
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == email; });
    return it == accounts_.end() ? nullptr : &*it;
}

std::optional<Account> AccountStore::create(const std::string& email, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Check and insertion happen under one lock, so two simultaneous calls with the same email
    // can't both succeed. A refused call uses up no unique id.
    if (find_locked(email)) return std::nullopt;
    Account a;
    a.email = email;
    a.password = password;
    a.unique_id = std::to_string(next_unique_id_++);
    a.vless_id = uuid_like();
    accounts_.push_back(a);
    return a;
}

std::optional<Account> AccountStore::authenticate(const std::string& email, const std::string& password) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Account* a = find_locked(email);
    // An unknown email and a wrong password give the same empty result.
    if (!a || a->password != password) return std::nullopt;
    return *a;
}

std::optional<Account> AccountStore::find_by_email(const std::string& email) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Account* a = find_locked(email);
    return a ? std::optional<Account>(*a) : std::nullopt;
}

std::optional<Account> AccountStore::find_by_unique_id(const std::string& unique_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : accounts_) {
        if (a.unique_id == unique_id) return a;
    }
    return std::nullopt;
}

// The token is 40 hex digits and goes into two lists: tokens_ holds those still valid, issued_
// every one handed out. The email isn't checked here; without a matching account the token leads
// to none.
std::string AccountStore::issue_token(const std::string& email) {
    std::lock_guard<std::mutex> lock(mutex_);
    Token t{random_hex(20), email};
    tokens_.push_back(t);
    issued_.push_back(t.value);
    return t.value;
}

std::optional<Account> AccountStore::account_for_token(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : tokens_) {
        if (t.value == token) {
            const Account* a = find_locked(t.email);
            return a ? std::optional<Account>(*a) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Removes the token from tokens_ only, so issued_tokens and last_issued_token still report it. An
// unknown token changes nothing.
void AccountStore::revoke_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_.erase(std::remove_if(tokens_.begin(), tokens_.end(), [&](const Token& t) { return t.value == token; }),
                  tokens_.end());
}

std::optional<std::string> AccountStore::last_issued_token() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (issued_.empty()) return std::nullopt;
    return issued_.back();
}

std::vector<std::string> AccountStore::issued_tokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_;
}

// Adds days to a running subscription or begins a new one; false if no account has this id. With
// 10 days left, 30 more give 40, the start date stays and the end is 40 days from now. An inactive
// or used-up one restarts from 0 with a new start date and gets 30.
bool AccountStore::activate_subscription(const std::string& unique_id, int days, const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& a : accounts_) {
        if (a.unique_id != unique_id) continue;
        const auto now = std::chrono::system_clock::now();
        if (!a.subscription.is_active || a.subscription.days_left <= 0) {
            a.subscription.days_left = 0;
            a.subscription.start_date = iso_time(now);
        }
        a.subscription.is_active = true;
        a.subscription.days_left += days;
        a.subscription.subscription_type = type;
        a.subscription.end_date = iso_time(now + std::chrono::hours(24) * a.subscription.days_left);
        return true;
    }
    return false;
}

// Replaces the whole subscription; an unknown email is ignored without notice.
void AccountStore::set_subscription(const std::string& email, const Subscription& subscription) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Account* a = find_locked(email)) a->subscription = subscription;
}

Json AccountStore::user_json(const Account& account) {
    Json sub = Json::object();
    sub["is_active"] = account.subscription.is_active;
    sub["days_left"] = account.subscription.days_left;
    sub["subscription_type"] = account.subscription.subscription_type;
    sub["start_date"] = account.subscription.start_date;
    sub["end_date"] = account.subscription.end_date;
    Json user = Json::object();
    user["email"] = account.email;
    user["unique_id"] = account.unique_id;
    user["subscription"] = sub;
    return user;
}

// Between accounts the link differs only in vless_id, the user part, and unique_id, which ends the
// label after "#".
std::string AccountStore::subscription_link(const Account& account) {
    // REALITY parameters of a loopback server; the host is never contacted
    // by the stand-in core, which forwards traffic itself.
    return "vless://" + account.vless_id +
           "@127.0.0.1:443?type=tcp&security=reality&pbk=dGVzdC1wdWJsaWMta2V5LWZvci1kZXZzZXJ2aWNlAA"
           "&fp=chrome&sni=www.example.com&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision#KAVRI-" +
           account.unique_id;
}

}  // namespace kavri::devservice
