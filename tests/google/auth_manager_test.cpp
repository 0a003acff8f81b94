// One sign-in attempt after another through the manager, against the Google
// stand-in, with a browser that follows the consent page's redirects.

#include "browser.h"
#include "google_fixture.h"
#include "google/callback_pages.h"
#include "platform/loopback_listener.h"
#include "support/self_signed_server.h"

#include <thread>

namespace kavri::testing {
namespace {

using google::GoogleAuthManager;
using WaitOutcome = google::GoogleAuthManager::WaitOutcome;
// The redirect address names this port, so it can't be picked freely: whatever else holds it
// disturbs these tests.
constexpr int kPort = google::kCallbackPort;

google::QueryParams query_of(const std::string& url) {
    const auto q = url.find('?');
    return q == std::string::npos ? google::QueryParams{} : google::parse_query(url.substr(q + 1));
}

// Runs the wait of the current attempt on a thread of its own, as the worker does.
class Waiter {
public:
    // The attempt is fetched on the calling thread, before the new one starts. A sign-in begun
    // right afterwards therefore can't slip its own attempt into this wait. The manager is held by
    // reference and has to outlive the waiter.
    explicit Waiter(GoogleAuthManager& manager, std::chrono::seconds timeout = google::kCodeWaitTimeout)
        : attempt_(manager.current_attempt()),
          thread_([this, &manager, timeout] { result_ = manager.wait_for_code(*attempt_, timeout); }) {}
    ~Waiter() {
        // Covers a test that leaves early through an ASSERT: destroying a thread that is still
        // joinable would end the program. After result() there is nothing left to join.
        if (thread_.joinable()) thread_.join();
    }
    // Blocks until the wait is over, and the join makes the thread's write of result_ visible
    // here. To be called once only, since a second join throws.
    GoogleAuthManager::WaitResult result() {
        thread_.join();
        return result_;
    }

private:
    std::shared_ptr<google::SignInAttempt> attempt_;
    GoogleAuthManager::WaitResult result_;
    // Has to stay the last member. Members are set up in this order, and the thread uses attempt_
    // and result_ as soon as it starts.
    std::thread thread_;
};

class AuthManagerTest : public GoogleTest {
protected:
    // Starts an attempt, lets the browser consent, and returns the code the wait took.
    std::string consented_code(GoogleAuthManager& manager) {
        const auto url = manager.start_auth_flow_with_callback();
        EXPECT_TRUE(url);
        // EXPECT_TRUE doesn't leave the function, so the missing address is caught here before it
        // is dereferenced. Callers check for the empty code.
        if (!url) return {};
        // Already waiting when the browser follows the redirects, as in a real sign-in.
        Waiter waiter(manager);
        Browser().consent(*url);
        const auto result = waiter.result();
        EXPECT_EQ(result.outcome, WaitOutcome::Code);
        return result.code;
    }
};

TEST_F(AuthManagerTest, ConsentRedirectDeliversCodeThatIsExchangedWithVerifier) {
    GoogleAuthManager manager(config(), manager_options());
    const auto url = manager.start_auth_flow_with_callback();
    ASSERT_TRUE(url);
    // Known only now, as each start makes a new verifier.
    add_secret(manager.flow()->code_verifier());

    // The authorization request: standard parameters, PKCE, Google's extras.
    EXPECT_EQ(url->rfind(service.base_url() + "/google/auth?", 0), 0u) << *url;
    const google::QueryParams q = query_of(*url);
    std::vector<std::string> names;
    for (const auto& p : q) names.push_back(p.first);
    // The names are compared as a list, so an additional, missing or reordered parameter fails the
    // test.
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state",
                                               "code_challenge", "code_challenge_method", "access_type",
                                               "include_granted_scopes", "prompt"}));
    EXPECT_EQ(google::first_value(q, "response_type"), "code");
    EXPECT_EQ(google::first_value(q, "client_id"), kClientId);
    EXPECT_EQ(google::first_value(q, "redirect_uri"), "http://localhost:9089/callback");
    EXPECT_EQ(google::first_value(q, "scope"),
              "openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/userinfo.profile");
    EXPECT_EQ(google::first_value(q, "state"), manager.flow()->state());
    EXPECT_GE(manager.flow()->state().size(), 43u);
    // The address carries only the challenge computed from the verifier. The verifier itself first
    // goes out with the code exchange, where the form is checked for it below.
    EXPECT_EQ(google::first_value(q, "code_challenge"), google::pkce_challenge(manager.flow()->code_verifier()));
    EXPECT_EQ(google::first_value(q, "code_challenge_method"), "S256");
    EXPECT_EQ(google::first_value(q, "access_type"), "offline");
    EXPECT_EQ(google::first_value(q, "include_granted_scopes"), "true");
    EXPECT_EQ(google::first_value(q, "prompt"), "consent");
    EXPECT_TRUE(lines.has("Callback server started on port 9089"));
    EXPECT_TRUE(lines.has("Google auth URL generated"));
    // The browser is sent on only once the redirect can be received.
    EXPECT_FALSE(refuses_connections(kPort));

    Waiter waiter(manager);
    const auto hops = Browser().consent(*url);
    // Also guards the back() calls below, which need a hop to look at.
    ASSERT_GE(hops.size(), 3u);
    EXPECT_EQ(hops.back().url.rfind("http://localhost:9089/callback?", 0), 0u) << hops.back().url;
    EXPECT_EQ(hops.back().status, 200);
    EXPECT_EQ(hops.back().content_type, "text/html");
    // The success page says "Authorization successful!" in Russian; a callback that brings no
    // usable code gets kPlainCallbackPage.
    EXPECT_NE(hops.back().body.find("Авторизация успешна!"), std::string::npos);

    const auto result = waiter.result();
    ASSERT_EQ(result.outcome, WaitOutcome::Code);
    // Ties the two ends together: the code the wait returned is the one in the redirect, and the
    // redirect brought back the state this attempt sent out.
    EXPECT_EQ(query_of(hops.back().url), (google::QueryParams{{"state", manager.flow()->state()},
                                                               {"code", result.code},
                                                               {"scope", *google::first_value(q, "scope")}}));
    // The listener is gone once the code is taken.
    EXPECT_TRUE(wait_until_refused(kPort));

    // The manager adds the verifier of its current flow, so the exchange has to come before
    // another attempt is started.
    const auto id_token = manager.exchange_code_for_token(result.code);
    ASSERT_TRUE(id_token);
    EXPECT_EQ(service.google().verify_id_token(*id_token), "google.user@kavrivpn.local");
    const auto token_requests = service.requests_to("/google/token");
    ASSERT_EQ(token_requests.size(), 1u);
    EXPECT_EQ(token_requests[0].method, "POST");
    EXPECT_EQ(token_requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form's body is encoded like a query string, so the same parser reads it.
    const google::QueryParams form = google::parse_query(token_requests[0].body);
    EXPECT_EQ(google::first_value(form, "grant_type"), "authorization_code");
    EXPECT_EQ(google::first_value(form, "code"), result.code);
    // OAuth requires the same redirect address here as in the authorization request, although
    // nothing is redirected this time.
    EXPECT_EQ(google::first_value(form, "redirect_uri"), "http://localhost:9089/callback");
    EXPECT_EQ(google::first_value(form, "client_id"), kClientId);
    EXPECT_EQ(google::first_value(form, "client_secret"), kClientSecret);
    EXPECT_EQ(google::first_value(form, "code_verifier"), manager.flow()->code_verifier());
}

TEST_F(AuthManagerTest, EveryAttemptHasFreshStateAndVerifier) {
    GoogleAuthManager manager(config(), manager_options());
    std::vector<std::string> states, verifiers;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.start_auth_flow_with_callback());
        states.push_back(manager.flow()->state());
        verifiers.push_back(manager.flow()->code_verifier());
        add_secret(verifiers.back());
    }
    // Compares each pair once: 0 with 1, 0 with 2, 1 with 2.
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            EXPECT_NE(states[i], states[j]);
            EXPECT_NE(verifiers[i], verifiers[j]);
        }
        // The state travels openly in the address, so a verifier equal to it would give away what
        // the challenge is meant to hide.
        EXPECT_NE(states[i], verifiers[i]);
    }
}

TEST_F(AuthManagerTest, CodeIsTakenAtFirstLookAfterItArrives) {
    GoogleAuthManager manager(config(), manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    const std::string state = manager.flow()->state();
    // The start may have paused as well; only pauses after this point belong to the wait.
    const size_t before = clock->sleeps().size();
    // The redirect arrives during the worker's third pause.
    clock->on_sleep([&](int n) {
        // n goes on counting from the pauses before. With 2 of them, the redirect is sent at n ==
        // 5, the third pause of the wait. The request carries the attempt's own state, without
        // which its code wouldn't be taken.
        if (n == static_cast<int>(before) + 3) {
            http_exchange(kPort, "GET /callback?code=arrived&state=" + state + " HTTP/1.1\r\n\r\n");
        }
    });
    // Started only after the hook is set; otherwise the first pauses could pass unseen.
    Waiter waiter(manager);
    const auto result = waiter.result();
    EXPECT_EQ(result.outcome, WaitOutcome::Code);
    EXPECT_EQ(result.code, "arrived");
    const auto sleeps = clock->sleeps();
    // Three pauses of half a second, and the look right after the third took it.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(sleeps.begin() + static_cast<long>(before), sleeps.end()),
              std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)));
}

TEST_F(AuthManagerTest, NoRedirectTimesOutAfterTwoMinutesAndStopsListener) {
    GoogleAuthManager manager(config(), manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    // Measured on the fixture's clock, the one the wait pauses on. At half a second each, 240
    // pauses make the 120 seconds; the limit of 121 leaves room for one more pause but not for
    // two.
    const auto start = clock->elapsed();
    EXPECT_FALSE(manager.wait_for_code());
    EXPECT_GE(clock->elapsed() - start, std::chrono::seconds(120));
    EXPECT_LT(clock->elapsed() - start, std::chrono::seconds(121));
    EXPECT_TRUE(capture.has("google_auth_timeout"));
    EXPECT_TRUE(wait_until_refused(kPort));
}

TEST_F(AuthManagerTest, RefusedConsentLeavesNoCodeAndTimesOut) {
    service.google().set_deny_consent(true);
    GoogleAuthManager manager(config(), manager_options());
    const auto url = manager.start_auth_flow_with_callback();
    ASSERT_TRUE(url);
    const auto hops = Browser().consent(*url);
    ASSERT_FALSE(hops.empty());
    EXPECT_NE(hops.back().url.find("error=access_denied"), std::string::npos) << hops.back().url;
    // The redirect does arrive, but with an error in place of a code, so the browser gets the
    // plain page and not the success page.
    EXPECT_EQ(hops.back().body, google::kPlainCallbackPage);
    EXPECT_TRUE(capture.has("google_oauth_callback_no_code"));
    // A refusal doesn't end the wait early: it finds no code and runs to its time-out like an
    // attempt without any redirect.
    EXPECT_FALSE(manager.wait_for_code());
    EXPECT_TRUE(capture.has("google_auth_timeout"));
}

// The bind is known to have failed when the URL is made, before any
// browser could be sent to the consent page.
TEST_F(AuthManagerTest, PortTakenByAnotherProgramIsKnownWhenTheUrlIsMade) {
    std::optional<platform::LoopbackListener> other_program;
    other_program.emplace(kPort);
    GoogleAuthManager manager(config(), manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    EXPECT_TRUE(manager.listener_failed());
    ASSERT_TRUE(lines.any_starts_with("Server error: "));
    EXPECT_NE(lines.starting_with("Server error: ")[0].find("Address already in use"), std::string::npos);
    EXPECT_FALSE(lines.has("Callback server started on port 9089"));
    EXPECT_TRUE(capture.has("$exception"));
    EXPECT_FALSE(manager.callback_server());

    // Once the port is free again, the next attempt listens.
    other_program.reset();
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    EXPECT_FALSE(manager.listener_failed());
    EXPECT_TRUE(manager.callback_server());
}

TEST_F(AuthManagerTest, LaterAttemptsOpenNewListenerAfterSuccessAndAfterTimeOut) {
    GoogleAuthManager manager(config(), manager_options());
    // The order matters: the second pass starts after a success, the third after a time-out, so
    // both ways of ending have to leave the manager ready for another attempt.
    for (const bool redirect : {true, false, true}) {
        const auto url = manager.start_auth_flow_with_callback();
        ASSERT_TRUE(url);
        Waiter waiter(manager);
        if (redirect) {
            const auto hops = Browser().consent(*url);
            ASSERT_FALSE(hops.empty());
            EXPECT_NE(hops.back().body.find("Авторизация успешна!"), std::string::npos);
            const auto result = waiter.result();
            ASSERT_EQ(result.outcome, WaitOutcome::Code);
            EXPECT_TRUE(manager.exchange_code_for_token(result.code));
        } else {
            EXPECT_EQ(waiter.result().outcome, WaitOutcome::TimedOut);
        }
        // Closing the listener may take a moment, and the next pass needs the port free to open
        // its own.
        EXPECT_TRUE(wait_until_refused(kPort));
    }
    // One token for each of the two passes with a redirect.
    EXPECT_EQ(service.google().tokens_issued(), 2u);
}

TEST_F(AuthManagerTest, NewAttemptReplacesWaitingOneAndTakesOnlyItsOwnCode) {
    GoogleAuthManager manager(config(), manager_options());
    const auto first_url = manager.start_auth_flow_with_callback();
    ASSERT_TRUE(first_url);
    // Copied now, because flow() belongs to the new attempt after the next start.
    const std::string first_state = manager.flow()->state();
    // Holds on to the first attempt, so the second start has a running wait to cancel.
    Waiter first(manager);
    const auto second_url = manager.start_auth_flow_with_callback();
    ASSERT_TRUE(second_url);
    // The earlier wait ends quietly: no time-out, no code.
    EXPECT_EQ(first.result().outcome, WaitOutcome::Cancelled);
    EXPECT_FALSE(capture.has("google_auth_timeout"));

    // Waiting before the stale redirect is sent, so a code taken by mistake would end this wait
    // with "stale".
    Waiter second(manager);
    // A late redirect of the first attempt is not the second one's.
    EXPECT_EQ(body_of(http_exchange(kPort, "GET /callback?code=stale&state=" + first_state + " HTTP/1.1\r\n\r\n")),
              google::kPlainCallbackPage);
    const auto hops = Browser().consent(*second_url);
    const auto result = second.result();
    ASSERT_EQ(result.outcome, WaitOutcome::Code);
    EXPECT_NE(result.code, "stale");
    // Works only if the manager sends the second attempt's verifier, as the code was issued for
    // that challenge.
    EXPECT_TRUE(manager.exchange_code_for_token(result.code));
}

TEST_F(AuthManagerTest, RefusedOrReusedCodesGiveNoToken) {
    GoogleAuthManager manager(config(), manager_options());
    const std::string code = consented_code(manager);
    ASSERT_FALSE(code.empty());
    // Tried first, with a code unknown to the endpoint, so its message is errors[0]. It must not
    // spoil the real code, which is exchanged next.
    EXPECT_FALSE(manager.exchange_code_for_token("4/never-issued"));
    EXPECT_TRUE(manager.exchange_code_for_token(code));
    // The same code again: a code is good for one exchange, and the endpoint gives this refusal
    // another description than the unknown code's.
    EXPECT_FALSE(manager.exchange_code_for_token(code));
    const auto errors = lines.starting_with("Error exchanging code: ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Error exchanging code: token endpoint answered 400: invalid_grant (Malformed auth code.)");
    EXPECT_EQ(errors[1], "Error exchanging code: token endpoint answered 400: invalid_grant (Bad Request)");
}

TEST_F(AuthManagerTest, CodeOfEarlierAttemptFailsVerifierCheck) {
    GoogleAuthManager manager(config(), manager_options());
    const std::string code = consented_code(manager);
    ASSERT_FALSE(code.empty());
    // The exchange takes the verifier from the current flow. After this start it sends the new one
    // with the old code, and the endpoint finds that it doesn't fit the challenge the code was
    // issued for.
    ASSERT_TRUE(manager.start_auth_flow_with_callback());  // a new verifier
    add_secret(manager.flow()->code_verifier());
    EXPECT_FALSE(manager.exchange_code_for_token(code));
    EXPECT_TRUE(lines.has("Error exchanging code: token endpoint answered 400: invalid_grant (Invalid code verifier.)"));
}

TEST_F(AuthManagerTest, WrongClientSecretIsRefused) {
    google::GoogleClientConfig wrong = config();
    wrong.client_secret = "GOCSPX-not-the-secret-0000000000000";
    add_secret(wrong.client_secret);
    GoogleAuthManager manager(wrong, manager_options());
    // Consent still succeeds with the wrong secret, because the authorization request doesn't
    // carry it. The mistake shows only at the token endpoint, as 401 invalid_client and not the
    // 400 of a bad code.
    const std::string code = consented_code(manager);
    ASSERT_FALSE(code.empty());
    EXPECT_FALSE(manager.exchange_code_for_token(code));
    EXPECT_TRUE(lines.has("Error exchanging code: token endpoint answered 401: invalid_client (Unauthorized)"));
}

TEST_F(AuthManagerTest, TokenEndpointFailuresGiveNoToken) {
    struct Case {
        const char* name;
        std::function<void(google::GoogleClientConfig&)> setup;
        const char* line_start;
    };
    const std::vector<Case> cases = {
        {"nothing listening", [](google::GoogleClientConfig& c) { c.token_uri = "http://127.0.0.1:9/token"; },
         "Error exchanging code: no answer from the token endpoint: "},
        {"answer without id_token",
         [this](google::GoogleClientConfig&) { service.respond_next("/google/token", 200, R"({"access_token": "a"})"); },
         "Error exchanging code: the token endpoint's answer has no id_token"},
        {"answer not JSON", [this](google::GoogleClientConfig&) { service.respond_next("/google/token", 200, "<html>"); },
         "Error exchanging code: the token endpoint's answer is not a JSON object"},
        {"server error", [this](google::GoogleClientConfig&) { service.respond_next("/google/token", 503, ""); },
         "Error exchanging code: token endpoint answered 503"},
        {"not an http address", [](google::GoogleClientConfig& c) { c.token_uri = "ftp://127.0.0.1/token"; },
         "Error exchanging code: the token endpoint is not an http(s) address"},
        {"an answer without end",
         [this](google::GoogleClientConfig&) {
             devservice::Fault endless;
             endless.kind = devservice::Fault::Kind::Endless;
             service.inject("/google/token", endless);
         },
         "Error exchanging code: the token endpoint's answer is longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        google::GoogleClientConfig cfg = config();
        c.setup(cfg);
        GoogleAuthManager manager(cfg, manager_options());
        ASSERT_TRUE(manager.start_auth_flow_with_callback()) << c.name;
        lines.clear();
        EXPECT_FALSE(manager.exchange_code_for_token("4/some-code")) << c.name;
        ASSERT_EQ(lines.starting_with("Error exchanging code: ").size(), 1u) << c.name;
        EXPECT_EQ(lines.starting_with("Error exchanging code: ")[0].rfind(c.line_start, 0), 0u)
            << c.name << ": " << lines.starting_with("Error exchanging code: ")[0];
    }
}

TEST_F(AuthManagerTest, HttpsTokenEndpointIsSpokenToOverTls) {
    // The stand-in speaks plain HTTP: a client that really starts TLS gets no
    // answer, and no form with the code and secret reaches it in the clear.
    google::GoogleClientConfig cfg = config();
    // Same host, port and path as the working address; only the scheme differs.
    cfg.token_uri = "https://127.0.0.1:" + std::to_string(service.port()) + "/google/token";
    GoogleAuthManager manager(cfg, manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    EXPECT_FALSE(manager.exchange_code_for_token("4/some-code"));
    const auto errors = lines.starting_with("Error exchanging code: no answer from the token endpoint: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("SSL"), std::string::npos) << errors[0];
    // A client that fell back to plain HTTP would have left a request here.
    EXPECT_TRUE(service.requests_to("/google/token").empty());
}

TEST_F(AuthManagerTest, TokenEndpointWithACertificateNobodyVouchesForIsNeverSentTheCode) {
    // Would answer with a token if asked, so a client that skipped the certificate check would
    // come back with a result and fail the test.
    SelfSignedServer untrusted(R"({"id_token": "forged.id.token"})");
    ASSERT_TRUE(untrusted.listening());
    google::GoogleClientConfig cfg = config();
    cfg.token_uri = untrusted.origin() + "/google/token";
    GoogleAuthManager manager(cfg, manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    EXPECT_FALSE(manager.exchange_code_for_token("4/some-code"));
    EXPECT_TRUE(lines.has("Error exchanging code: no answer from the token endpoint: SSLServerVerification"))
        << (lines.starting_with("Error exchanging code").empty() ? "" : lines.starting_with("Error exchanging code")[0]);
    // The refusal has to come during the handshake, before the form with the code and the secret
    // is written.
    EXPECT_FALSE(untrusted.reached());
}

TEST_F(AuthManagerTest, SilentTokenEndpointGivesUpAfterReadTimeOut) {
    // The next token request is accepted but left without an answer, so the connection succeeds
    // and the failure is one of reading.
    service.hang_next("/google/token");
    GoogleAuthManager manager(config(), manager_options());
    ASSERT_TRUE(manager.start_auth_flow_with_callback());
    // Real time and not the fixture's clock: the HTTP client's time-out runs on its own.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.exchange_code_for_token("4/some-code"));
    // The request waited for the endpoint's answer for the whole time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(lines.has("Error exchanging code: no answer from the token endpoint: Read"))
        << (lines.starting_with("Error exchanging code").empty() ? "" : lines.starting_with("Error exchanging code")[0]);
    // Lets go of the request still held at the service now that the client has given up.
    service.release_hung();
}

TEST_F(AuthManagerTest, MissingConfigurationGivesNoUrl) {
    google::GoogleClientConfig cfg = config();
    cfg.client_id.clear();
    GoogleAuthManager manager(cfg, manager_options());
    EXPECT_FALSE(manager.start_auth_flow_with_callback());
    EXPECT_TRUE(lines.has("Error starting Google auth: no Google OAuth client id is configured"));
    // The missing id is noticed before the listener is opened, so a start that gives no address
    // leaves no port in use.
    EXPECT_TRUE(refuses_connections(kPort));
}

}  // namespace
}  // namespace kavri::testing
