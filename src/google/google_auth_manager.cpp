/*
 * Carries a sign-in from the authorization URL to the ID token. start_auth_flow_with_callback()
 * makes the flow, then start_callback_server() replaces the attempt, binds its listener and serves
 * it on server_thread_. wait_for_code() polls that listener from the waiting thread, and
 * exchange_code_for_token() passes the code to the same flow. The threads meet in the shared
 * SignInAttempt, which has its own mutex; the manager's mutex guards only the attempt_ pointer.
 */
#include "google/google_auth_manager.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "analytics/failure_report.h"

namespace kavri::google {

namespace {

class SystemWaitClock : public WaitClock {
public:
    // A steady clock keeps the wait's length unaffected by changes to the system time.
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<WaitClock> WaitClock::system() { return std::make_shared<SystemWaitClock>(); }

std::shared_ptr<OAuthCallbackServer> SignInAttempt::callback_server() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_server_;
}

// Storing the server and testing cancelled_ under one lock pairs with cancel(): either cancel()
// finds the server, or this call finds the flag. Neither order leaves the listener running.
void SignInAttempt::set_callback_server(std::shared_ptr<OAuthCallbackServer> server) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_server_ = std::move(server);
    // Cancelled while it was being bound: it stops before its first round.
    if (cancelled_) callback_server_->set_should_shutdown();
}

// Leaves cancelled_ alone, so a wait that ran out of time can still be told from a replaced
// attempt.
void SignInAttempt::stop_listener() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback_server_) callback_server_->set_should_shutdown();
}

void SignInAttempt::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (callback_server_) callback_server_->set_should_shutdown();
}

GoogleAuthManager::GoogleAuthManager(GoogleClientConfig config) : GoogleAuthManager(std::move(config), Options{}) {}

GoogleAuthManager::GoogleAuthManager(GoogleClientConfig config, Options options)
    : config_(std::move(config)), options_(std::move(options)) {
    // wait_for_code() dereferences the clock without a test and relies on this default.
    if (!options_.clock) options_.clock = WaitClock::system();
    register_secret(config_.client_secret);
}

// Destroying a std::thread that is still joinable would terminate the program, so the join has to
// happen first.
GoogleAuthManager::~GoogleAuthManager() { stop_attempt(); }

std::shared_ptr<SignInAttempt> GoogleAuthManager::current_attempt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempt_;
}

std::shared_ptr<OAuthCallbackServer> GoogleAuthManager::callback_server() const {
    const auto attempt = current_attempt();
    return attempt ? attempt->callback_server() : nullptr;
}

// Cancel comes before join, because the thread ends only when serve_until_stopped() returns. It
// must not run on the server thread, which can't join itself. attempt_ stays set, now cancelled; a
// repeated call finds nothing to join.
void GoogleAuthManager::stop_attempt() {
    if (const auto attempt = current_attempt()) attempt->cancel();
    if (server_thread_.joinable()) server_thread_.join();
}

std::optional<std::string> GoogleAuthManager::start_auth_flow_with_callback(int port) {
    try {
        const std::string redirect_uri = "http://localhost:" + std::to_string(port) + "/callback";
        auto flow = std::make_unique<OAuthFlow>(config_, google_scopes());
        flow->set_redirect_uri(redirect_uri);
        // The state is made with the URL; the listener compares against it.
        const std::string url = flow->authorization_url(
            {{"access_type", "offline"}, {"include_granted_scopes", "true"}, {"prompt", "consent"}});
        // Replaced only once the URL exists, so a failure above keeps the previous flow and
        // attempt. It must come before the next call, which reads the state from flow_.
        flow_ = std::move(flow);
        // A failed bind doesn't change the return value: the URL still comes back, and the caller
        // has to ask listener_failed().
        start_callback_server(port);
        write_line("Google auth URL generated");
        return url;
    } catch (const std::exception& e) {
        report_failure("Error starting Google auth", e);
        return std::nullopt;
    }
}

bool GoogleAuthManager::start_callback_server(int port) {
    stop_attempt();
    auto attempt = std::make_shared<SignInAttempt>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Published before binding, so listener_failed() reports on this attempt even when the
        // bind throws.
        attempt_ = attempt;
    }
    OAuthCallbackHandler handler(flow_ ? flow_->state() : std::string(), options_.icon_script_url);
    OAuthCallbackServer::Options listener = options_.listener;
    listener.port = port;
    // Bound here, so the caller knows at once whether a redirect can arrive;
    // a connection that comes before the thread serves waits in the backlog.
    std::shared_ptr<OAuthCallbackServer> server;
    try {
        server = std::make_shared<OAuthCallbackServer>(std::move(handler), listener);
    } catch (const std::exception& e) {
        report_failure("Server error", e);
        attempt->listener_failed_ = true;
        return false;
    }
    attempt->set_callback_server(server);
    write_line("Callback server started on port " + std::to_string(port));
    // The thread holds its own shared_ptr, which keeps the server alive while it serves. The
    // assignment needs a server_thread_ that isn't joinable, which stop_attempt() ensured. An
    // exception leaving the lambda would terminate the program.
    server_thread_ = std::thread([server] {
        try {
            server->serve_until_stopped();
        } catch (const std::exception& e) {
            report_failure("Server error", e);
        }
    });
    return true;
}

bool GoogleAuthManager::listener_failed() const {
    const auto attempt = current_attempt();
    return attempt && attempt->listener_failed();
}

GoogleAuthManager::WaitResult GoogleAuthManager::wait_for_code(SignInAttempt& attempt, std::chrono::seconds timeout) {
    WaitClock& clock = *options_.clock;
    const auto start = clock.now();
    // With a 120 s timeout and a 500 ms interval this makes about 240 looks; the last sleep can
    // overrun the timeout by up to one interval.
    while (clock.now() - start < timeout) {
        if (attempt.cancelled()) return {WaitOutcome::Cancelled, {}};
        // Without a listener there is nothing to look at, and the loop sleeps on until
        // cancellation or timeout.
        if (const auto server = attempt.callback_server()) {
            if (auto code = server->take_code_and_stop()) {
                register_secret(*code);
                return {WaitOutcome::Code, std::move(*code)};
            }
        }
        clock.sleep_for(options_.poll_interval);
    }
    attempt.stop_listener();
    // Cancellation may arrive during the last sleep; looking again keeps it from being recorded as
    // a timeout.
    if (attempt.cancelled()) return {WaitOutcome::Cancelled, {}};
    analytics::record_event("google_auth_timeout");
    return {WaitOutcome::TimedOut, {}};
}

std::optional<std::string> GoogleAuthManager::wait_for_code(std::chrono::seconds timeout) {
    // The local shared_ptr keeps the attempt alive for the whole wait, even if a newer one
    // replaces it meanwhile.
    const auto attempt = current_attempt();
    if (!attempt) return std::nullopt;
    WaitResult result = wait_for_code(*attempt, timeout);
    if (result.outcome != WaitOutcome::Code) return std::nullopt;
    return std::move(result.code);
}

std::optional<std::string> GoogleAuthManager::exchange_code_for_token(const std::string& code) {
    try {
        // Thrown inside the try, so a missing flow is reported like a failed exchange and returns
        // nullopt.
        if (!flow_) throw std::runtime_error("no authorization request was made");
        return flow_->fetch_id_token(code);
    } catch (const std::exception& e) {
        report_failure("Error exchanging code", e);
        return std::nullopt;
    }
}

}  // namespace kavri::google
