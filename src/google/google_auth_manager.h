#pragma once
// Google sign-in without widgets: each attempt builds the authorization
// request, runs the loopback listener on a thread of its own, waits for the
// code on the caller's (worker) thread and exchanges it for the ID token.
// One manager per window; a new attempt replaces the one before it.

#include "google/oauth_callback_server.h"
#include "google/oauth_flow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kavri::google {

// Time as the wait for the code sees it. Tests give one whose sleeps pass in
// an instant, so a wait of the product's full length runs quickly.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    static std::shared_ptr<WaitClock> system();
};

inline constexpr int kCallbackPort = 9089;
inline constexpr std::chrono::seconds kCodeWaitTimeout{120};

// One attempt: its listener once bound, and the flag that ends its wait
// early when a newer attempt replaces it. A worker watches its own attempt
// only, so a code is never taken by the worker of another attempt.
class SignInAttempt {
public:
    std::shared_ptr<OAuthCallbackServer> callback_server() const;
    bool cancelled() const { return cancelled_.load(); }
    // The listener couldn't be bound (the port taken by another program):
    // no redirect can reach this attempt.
    bool listener_failed() const { return listener_failed_.load(); }
    // Ends the wait at its next look and stops the listener.
    void cancel();
    void stop_listener();

private:
    friend class GoogleAuthManager;
    void set_callback_server(std::shared_ptr<OAuthCallbackServer> server);

    mutable std::mutex mutex_;
    std::shared_ptr<OAuthCallbackServer> callback_server_;  // guarded by mutex_
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> listener_failed_{false};
};

class GoogleAuthManager {
public:
    struct Options {
        std::string icon_script_url;
        OAuthCallbackServer::Options listener;  // its port is set per attempt
        std::shared_ptr<WaitClock> clock;       // empty: the system clock
        std::chrono::milliseconds poll_interval{500};
    };

    explicit GoogleAuthManager(GoogleClientConfig config);
    GoogleAuthManager(GoogleClientConfig config, Options options);
    ~GoogleAuthManager();  // stops the listener and waits for its thread
    GoogleAuthManager(const GoogleAuthManager&) = delete;
    GoogleAuthManager& operator=(const GoogleAuthManager&) = delete;

    const std::string& client_id() const { return config_.client_id; }

    // The authorization URL of a new attempt whose listener runs on `port`;
    // nullopt (after "Error starting Google auth: ...") when it can't be built.
    // The listener is bound when this returns, or has failed to be
    // (listener_failed()), so the browser is only sent where a redirect can
    // come back.
    std::optional<std::string> start_auth_flow_with_callback(int port = kCallbackPort);
    // Starts a new attempt, after stopping the previous listener (its port is
    // free then): binds its listener on this thread and serves it on a thread
    // of its own. False, after "Server error: ...", when the port can't be
    // bound. The listener answers with the state of the latest authorization
    // request.
    bool start_callback_server(int port);
    // The current attempt's listener couldn't be bound.
    bool listener_failed() const;

    enum class WaitOutcome { Code, TimedOut, Cancelled };
    struct WaitResult {
        WaitOutcome outcome = WaitOutcome::TimedOut;
        std::string code;
    };
    // Looks for the attempt's code at once and then every poll interval until
    // `timeout` has passed; stops the listener either way. A time-out records
    // "google_auth_timeout"; a cancelled attempt ends quietly.
    WaitResult wait_for_code(SignInAttempt& attempt, std::chrono::seconds timeout = kCodeWaitTimeout);
    // The same for the current attempt: the code, or nullopt.
    std::optional<std::string> wait_for_code(std::chrono::seconds timeout = kCodeWaitTimeout);

    // The ID token for `code`, or nullopt after "Error exchanging code: ...".
    std::optional<std::string> exchange_code_for_token(const std::string& code);

    std::shared_ptr<SignInAttempt> current_attempt() const;
    std::shared_ptr<OAuthCallbackServer> callback_server() const;
    const OAuthFlow* flow() const { return flow_.get(); }
    // Cancels the current attempt and waits until its listener has closed.
    void stop_attempt();

private:
    GoogleClientConfig config_;
    Options options_;
    std::unique_ptr<OAuthFlow> flow_;  // GUI thread only

    mutable std::mutex mutex_;
    std::shared_ptr<SignInAttempt> attempt_;  // guarded by mutex_
    std::thread server_thread_;               // started and joined on the GUI thread
};

}  // namespace kavri::google
