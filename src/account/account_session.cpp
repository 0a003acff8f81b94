/*
 * Holds the token, the flag and the user record in memory and moves them to and from the session
 * file through a SessionStore made for each call. Each path that puts a subscription link into the
 * record also registers the link's user id for masking. sign_out changes memory only, so the file
 * stays as it was until save or clear is called. The file operations catch standard exceptions and
 * pass them to report_failure.
 */
#include "account/account_session.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "common/vless_link.h"
#include "account/account_replies.h"
#include "account/session_store.h"
#include "analytics/failure_report.h"

#include <exception>
#include <utility>

namespace kavri::account {
namespace {

using analytics::record_event;

// The link's user id never reaches a diagnostic line, whoever prints it.
void register_link_secret(const Json& user_data) {
    // A missing link, or one that is not text, is no error here: nothing is registered.
    if (!user_data.is_object()) return;
    auto it = user_data.find("subscription_link");
    if (it != user_data.end() && it->is_string()) register_secret(VlessLink::user_id_of(it->get<std::string>()));
}

}  // namespace

AccountSession::AccountSession(TokenSink token_sink) : token_sink_(std::move(token_sink)) {}

void AccountSession::set_token(const std::string& token) {
    token_ = token;
    // The member is set first, so a sink that reads token() sees the new value. Calling an empty
    // std::function would throw, hence the test.
    if (token_sink_) token_sink_(token_);
}

void AccountSession::sign_in(const std::string& token, Json user) {
    set_token(token);
    logged_in_ = true;
    // The record must stay an object, or the write by key in set_subscription_link would throw.
    user_data_ = user.is_object() ? std::move(user) : Json::object();
    register_link_secret(user_data_);
}

void AccountSession::sign_out() {
    logged_in_ = false;
    set_token(std::string());
    user_data_ = Json::object();
}

void AccountSession::merge_user_info(const Json& reply) {
    // The qualifier picks the free function; the bare name would find this member.
    account::merge_user_info(user_data_, reply);
    register_link_secret(user_data_);
}

void AccountSession::set_subscription_link(const std::string& link) {
    // Registered before the record holds the link, so no later print of the record can come first.
    register_secret(VlessLink::user_id_of(link));
    user_data_["subscription_link"] = link;
}

void AccountSession::save() const {
    try {
        const SessionStore store;
        // The braces fill StoredSession in its declaration order: token, record, flag.
        store.save({token_, user_data_, logged_in_});
        write_line("Session saved successfully");
        record_event("session_saved", {{"is_logged_in", logged_in_}, {"has_token", !token_.empty()}});
    } catch (const std::exception& e) {
        report_failure("Error saving session", e);
    }
}

bool AccountSession::load(const std::function<void()>& on_restored) {
    try {
        const SessionStore store;
        const auto stored = store.load();
        if (!stored) {
            record_event("session_file_not_found");
            return false;
        }
        // A session saved after sign_out has the flag off and no token; it is passed over here
        // before any member changes.
        if (!stored->is_logged_in || stored->token.empty()) {
            record_event("session_invalid");
            return false;
        }
        sign_in(stored->token, stored->user_data);
        // Runs after sign_in, so the callback can already read the restored token and record.
        if (on_restored) on_restored();
        write_line("Session loaded successfully");
        record_event("session_loaded_success", {{"has_user_data", !user_data_.empty()}});
        return true;
    } catch (const std::exception& e) {
        report_failure("Error loading session", e);
        return false;
    }
}

void AccountSession::clear() const {
    try {
        const SessionStore store;
        if (store.clear()) {
            write_line("Session cleared");
            record_event("session_cleared");
        }
    } catch (const std::exception& e) {
        report_failure("Error clearing session", e);
    }
}

}  // namespace kavri::account
