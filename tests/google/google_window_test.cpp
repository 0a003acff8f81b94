// Google sign-in through the window's buttons, end to end: the URL opener is
// a browser that follows the consent page's redirects, Google and the
// service are the stand-in, the listener is the real one on port 9089.

#include "../account/account_window.h"
#include "browser.h"
#include "google_fixture.h"
#include "google_oauth.h"
#include "kavrivpn/api/api_manager.h"
#include "google/callback_pages.h"
#include "kavrivpn/account/google/google_auth_worker.h"
#include "kavrivpn/account/google/google_sign_in.h"
#include "platform/loopback_listener.h"

#include "accounts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <mutex>
#include <thread>

using namespace kavri;
using namespace kavri::testing;

namespace {

// The user's browser: records each address it is asked to open and, when
// told to, goes through the consent page on a thread of its own (it is
// another program, after all).
class BrowserUrlOpener : public shell::UrlOpener {
public:
    // The threads use this object's mutex and lists, and a std::thread destroyed while still
    // joinable ends the process, so they are joined before the members go.
    ~BrowserUrlOpener() override { join(); }
    // Returns at once, as the visit runs on its own thread. `follow` is read here, at the time of
    // the call, so changing it later does not affect an address already opened.
    bool open(const QUrl& url) override {
        const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back(text);
        if (follow) {
            // `text` is captured by value because open() has returned by the time the thread uses
            // it. The lock is taken after the consent walk, so opened() is not held up while the
            // browser waits for its answers.
            threads_.emplace_back([this, text] {
                auto hops = Browser().consent(text);
                std::lock_guard<std::mutex> l(mutex_);
                visits_.push_back(std::move(hops));
            });
        }
        return true;
    }
    // Takes the threads out under the lock and joins them without it. A browser thread needs the
    // same mutex to store its visit, so joining with the lock held would deadlock. A second call
    // finds an empty list and does nothing.
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    std::vector<std::string> opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }
    // Joins first, so the visits started so far are complete when the list is copied.
    std::vector<std::vector<BrowserHop>> visits() {
        join();
        std::lock_guard<std::mutex> lock(mutex_);
        return visits_;
    }
    // Atomic because tests change it without taking the mutex. When false, the address is recorded
    // but not visited, so no redirect reaches the listener.
    std::atomic<bool> follow{true};

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::vector<BrowserHop>> visits_;
    std::vector<std::thread> threads_;
};

class GoogleWindowTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        add_secret(service.google().client_secret());
    }
    // The browser is joined first, so that a visit still under way cannot cause new codes after
    // the list of issued secrets is read. Those secrets are registered before the base TearDown
    // runs, which therefore has to stay last.
    void TearDown() override {
        browser->join();
        for (const auto& s : service.google().issued_secrets()) add_secret(s);
        std::string events;
        for (const auto& e : capture.events()) events += to_text(e, NonAscii::Raw) + "\n";
        for (const auto& s : service.google().issued_secrets()) {
            EXPECT_EQ(events.find(s), std::string::npos) << "code or token in an event";
        }
        EXPECT_EQ(events.find(service.google().client_secret()), std::string::npos);
        AccountWindowTest::TearDown();
    }
    std::unique_ptr<VPNClient> google_window() {
        auto bundle = collab.bundle();
        bundle.settings.base_url = service.base_url();
        bundle.settings.google_client_id = service.google().client_id();
        bundle.settings.google_client_secret = service.google().client_secret();
        bundle.settings.google_auth_uri = service.base_url() + "/google/auth";
        bundle.settings.google_token_uri = service.base_url() + "/google/token";
        bundle.settings.google_certs_uri = service.base_url() + "/google/certs";
        bundle.settings.icon_script_url = service.base_url() + "/static/icons.js";
        bundle.url_opener = browser;
        bundle.google_wait_clock = clock;
        return std::make_unique<VPNClient>(std::move(bundle));
    }
    std::vector<std::string> dialog_texts() const {
        std::vector<std::string> out;
        for (const auto& d : collab.dialogs->shown) out.push_back(d.text.toStdString());
        return out;
    }
    bool wait_for_dialog() {
        return wait_for([&] { return !collab.dialogs->shown.empty(); });
    }
    // Checks relative order; other events may lie between the names. After a match at index 2 the
    // next search starts at 3. If a name fails, `at` keeps its place, so the names after it are
    // still checked from the last good match.
    void expect_in_order(const std::vector<std::string>& names) {
        int at = -1;
        for (const auto& n : names) {
            const int next = capture.index_of(n, at + 1);
            EXPECT_GT(next, at) << n << " missing or out of order";
            at = std::max(at, next);
        }
    }

    std::shared_ptr<BrowserUrlOpener> browser = std::make_shared<BrowserUrlOpener>();
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>();
};

TEST_F(GoogleWindowTest, ClickSignsInEndToEnd) {
    auto window = google_window();
    EXPECT_TRUE(lines.has("Google Auth Manager initialized"));
    button(sign_in_page(*window), "login_google_button")->click();
    ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); }));
    ASSERT_TRUE(wait_for_loading(*window));

    // The consent URL that went to the browser.
    ASSERT_EQ(browser->opened().size(), 1u);
    const std::string url = browser->opened()[0];
    // parse_query is given the part after the question mark, without the address in front of it.
    const auto q = google::parse_query(url.substr(url.find('?') + 1));
    auto* manager = named<google::GoogleSignIn>(*window, "google_sign_in")->google_auth_manager();
    add_secret(manager->flow()->code_verifier());
    EXPECT_EQ(google::first_value(q, "client_id"), service.google().client_id());
    EXPECT_EQ(google::first_value(q, "redirect_uri"), "http://localhost:9089/callback");
    EXPECT_EQ(google::first_value(q, "scope"),
              "openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/userinfo.profile");
    EXPECT_EQ(google::first_value(q, "state"), manager->flow()->state());
    EXPECT_EQ(google::first_value(q, "access_type"), "offline");
    EXPECT_EQ(google::first_value(q, "include_granted_scopes"), "true");
    EXPECT_EQ(google::first_value(q, "prompt"), "consent");
    // The address carries the hash of the verifier, and the token request checked further down
    // carries the verifier itself. Comparing both with the same flow shows that the two halves
    // belong together.
    EXPECT_EQ(google::first_value(q, "code_challenge"), google::pkce_challenge(manager->flow()->code_verifier()));
    EXPECT_EQ(google::first_value(q, "code_challenge_method"), "S256");

    // The browser ended on the success page of the loopback callback.
    const auto visits = browser->visits();
    ASSERT_EQ(visits.size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
    // query after the question mark varies between runs and is left out.
    EXPECT_EQ(visits[0].back().url.rfind("http://localhost:9089/callback?", 0), 0u);
    EXPECT_EQ(visits[0].back().body, google::success_page(service.base_url() + "/static/icons.js"));

    // The code was exchanged with the verifier; the service got the ID token alone.
    const auto token_requests = service.requests_to("/google/token");
    ASSERT_EQ(token_requests.size(), 1u);
    EXPECT_EQ(google::first_value(google::parse_query(token_requests[0].body), "code_verifier"),
              manager->flow()->code_verifier());
    const auto signin = service.requests_to("/api/google-signin/");
    ASSERT_EQ(signin.size(), 1u);
    const Json body = Json::parse(signin[0].body);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 1u);
    EXPECT_EQ(service.google().verify_id_token(body.value("id_token", std::string())), "google.user@kavrivpn.local");

    // Signed in like a password sign-in.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(*window)->isTabVisible(i), i >= 2) << i;
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::ConnectionTab))->text(), "Добро пожаловать, google.user");
    // The token the client will send must be the one the service issued, not the ID token from
    // Google.
    EXPECT_EQ(api_client(*window)->token.toStdString(), *service.last_issued_token());
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(lines.has("✅ Google login successful: google.user@kavrivpn.local"));
    EXPECT_TRUE(dialog_texts().empty());
    // The callback port has to be free again after a sign-in, since the next attempt listens on
    // the same fixed port.
    EXPECT_TRUE(wait_until_refused(9089));

    expect_in_order({"google_signin_api_requested", "google_auth_token_processed", "api_token_set", "session_saved",
                     "google_signin_success"});
    const auto success = capture.named("google_signin_success");
    ASSERT_EQ(success.size(), 1u);
    const auto account = service.accounts().find_by_email("google.user@kavrivpn.local");
    ASSERT_TRUE(account);
    EXPECT_EQ(success[0]["properties"]["email"], "google.user@kavrivpn.local");
    EXPECT_EQ(success[0]["properties"]["user_id"], account->unique_id);
}

// One window goes through two full rounds of sign-in and sign-out, so state left over from the
// first round would show up in the second.
TEST_F(GoogleWindowTest, BothFormsButtonsSignInAndAgainAfterSignOut) {
    auto window = google_window();
    const struct {
        const char* name;
        int tab;
    } buttons[] = {{"signup_google_button", VPNClient::SignupTab}, {"login_google_button", VPNClient::LoginTab}};
    for (const auto& [name, tab] : buttons) {
        window_tabs(*window)->setCurrentIndex(VPNClient::LoginTab);
        button(*tab_page(*window, tab), name)->click();
        ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); })) << name;
        ASSERT_TRUE(wait_for_loading(*window, service.count("POST", "/api/google-signin/"))) << name;
        window->account().api_logout();
        ASSERT_FALSE(window->session().is_logged_in());
        settle();
    }
    // A new listener for each attempt; the account made at first use is used again.
    EXPECT_EQ(service.google().tokens_issued(), 2u);
    EXPECT_EQ(capture.named("google_signin_success").size(), 2u);
    EXPECT_TRUE(dialog_texts().empty());
}

// The opener takes the address without visiting it, so no callback arrives and the wait runs to
// its limit. The clock moves ahead by the duration of each sleep, so two minutes pass in virtual
// time.
TEST_F(GoogleWindowTest, NoRedirectEndsWithTimeOutDialog) {
    browser->follow = false;
    auto window = google_window();
    button(sign_in_page(*window), "login_google_button")->click();
    ASSERT_TRUE(wait_for_dialog());
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"Время ожидания авторизации истекло"});
    // The elapsed time is the sum of the sleeps asked for, so this shows that the full 120 seconds
    // were waited out and the attempt was not given up early.
    EXPECT_GE(clock->elapsed(), std::chrono::seconds(120));
    expect_in_order({"google_auth_timeout", "google_auth_worker_timeout"});
    const auto shown = capture.named("google_auth_worker_error_message");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["properties"]["error_message"], "Время ожидания авторизации истекло");
    EXPECT_FALSE(window->session().is_logged_in());
    EXPECT_TRUE(wait_until_refused(9089));
}

// Another program on the port would get Google's redirect: the dialog says
// so at once, and no browser is sent to the consent page. The clock shows
// that no wait for a code ran at all.
TEST_F(GoogleWindowTest, PortTakenByAnotherProgramSaysSoAtOnceWithoutABrowser) {
    // Takes the port before the click. The optional lets the test close this listener halfway
    // through with reset().
    std::optional<platform::LoopbackListener> other_program;
    other_program.emplace(9089);
    auto window = google_window();
    button(sign_in_page(*window), "login_google_button")->click();
    // Read right after click() with no waiting, so the message has to be shown within the click
    // itself.
    EXPECT_EQ(dialog_texts(),
              std::vector<std::string>{"Не удалось начать авторизацию Google: порт 9089 занят другой программой"});
    EXPECT_TRUE(browser->opened().empty());
    EXPECT_TRUE(lines.any_starts_with("Server error: "));
    EXPECT_EQ(clock->elapsed(), std::chrono::milliseconds(0));
    // Gives late work a chance to run, so the checks below would catch a delayed time-out or a
    // second dialog.
    settle();
    EXPECT_FALSE(capture.has("google_auth_timeout"));
    EXPECT_EQ(dialog_texts().size(), 1u);

    // With the port free again the next click runs the whole sign-in.
    other_program.reset();
    button(sign_in_page(*window), "login_google_button")->click();
    // The failed first click opened nothing, so the single address belongs to this second click.
    EXPECT_EQ(browser->opened().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); }));
}

// The browser does come back to the listener, but without a code. The event records that callback,
// the user sees the same dialog as for no answer at all, and no token request is made.
TEST_F(GoogleWindowTest, RefusedConsentEndsWithTimeOutDialog) {
    service.google().set_deny_consent(true);
    auto window = google_window();
    button(sign_in_page(*window), "login_google_button")->click();
    ASSERT_TRUE(wait_for_dialog());
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"Время ожидания авторизации истекло"});
    EXPECT_TRUE(capture.has("google_oauth_callback_no_code"));
    EXPECT_EQ(service.count("POST", "/google/token"), 0u);
}

// Consent succeeds and a code arrives; the prepared 400 then answers the exchange. The sign-in has
// to stop there, before the service is called.
TEST_F(GoogleWindowTest, RefusedCodeGivesTokenDialog) {
    service.respond_next("/google/token", 400, R"({"error": "invalid_grant", "error_description": "Bad Request"})");
    auto window = google_window();
    button(sign_in_page(*window), "login_google_button")->click();
    ASSERT_TRUE(wait_for_dialog());
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"Не удалось получить токен авторизации"});
    EXPECT_TRUE(capture.has("google_auth_token_failed"));
    EXPECT_FALSE(capture.has("google_signin_api_requested"));
    EXPECT_EQ(service.count("POST", "/api/google-signin/"), 0u);
    EXPECT_FALSE(window->session().is_logged_in());
}

// The replies have status 200, so success depends on the token and not on the status. A user
// object without a token still counts as failure. The dialog shows the reply's "error" text if
// there is one and the default otherwise.
TEST_F(GoogleWindowTest, ServiceReplyWithoutTokenShowsItsErrorOrTheDefault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "Ошибка Google авторизации"},
        {R"({"user": {"email": "x@y"}})", "Ошибка Google авторизации"},
        {R"({"error": "Аккаунт заблокирован"})", "Аккаунт заблокирован"},
    };
    auto window = google_window();
    for (const auto& [reply, shown] : cases) {
        // The cases share one window. Without clearing, wait_for_dialog would return at once on
        // the previous case's dialog, and the count of failure events would grow past one.
        collab.dialogs->shown.clear();
        capture.clear();
        service.respond_next("/api/google-signin/", 200, reply);
        button(sign_in_page(*window), "login_google_button")->click();
        ASSERT_TRUE(wait_for_dialog()) << reply;
        EXPECT_EQ(dialog_texts(), std::vector<std::string>{shown}) << reply;
        const auto failed = capture.named("google_signin_failed");
        ASSERT_EQ(failed.size(), 1u) << reply;
        EXPECT_EQ(failed[0]["properties"]["error"], shown);
        EXPECT_TRUE(lines.has("❌ Google signin failed: " + shown));
        EXPECT_FALSE(window->session().is_logged_in());
        // Lets this round's visit finish before the next click starts another.
        browser->join();
    }
}

// The first click is left without a visit, so its worker is still waiting when the second click,
// from the other form, starts a new attempt.
TEST_F(GoogleWindowTest, ClickWhileWaitingReplacesEarlierAttempt) {
    browser->follow = false;
    auto window = google_window();
    button(sign_in_page(*window), "login_google_button")->click();
    // A QPointer turns null when its object is deleted, so the test can watch the worker go
    // without holding a dangling pointer.
    QPointer<google::GoogleAuthWorker> first = named<google::GoogleSignIn>(*window, "google_sign_in")->google_auth_worker();
    // Without this check a worker that never existed would pass the isNull() wait below.
    ASSERT_TRUE(first);
    browser->follow = true;
    button(sign_up_page(*window), "signup_google_button")->click();
    ASSERT_TRUE(wait_for([&] { return window->session().is_logged_in(); }));
    // The first worker ended without a word and is gone.
    ASSERT_TRUE(wait_for([&] { return first.isNull(); }));
    settle();
    EXPECT_TRUE(dialog_texts().empty());
    EXPECT_FALSE(capture.has("google_auth_timeout"));
    // The one exchange belongs to the second attempt, as the first address was never visited.
    EXPECT_EQ(service.count("POST", "/google/token"), 1u);
    EXPECT_EQ(capture.named("google_signin_success").size(), 1u);
}

// Builds the bundle by hand instead of through google_window(), so no Google client ID is set
// here. The attempt fails while the consent address is being made, before the opener is called.
TEST_F(GoogleWindowTest, MissingClientIdGivesStartDialog) {
    auto bundle = collab.bundle();
    bundle.settings.base_url = service.base_url();
    bundle.url_opener = browser;
    bundle.google_wait_clock = clock;
    VPNClient window(std::move(bundle));
    button(sign_in_page(window), "login_google_button")->click();
    ASSERT_TRUE(wait_for_dialog());
    EXPECT_EQ(dialog_texts(), std::vector<std::string>{"Не удалось начать авторизацию Google"});
    EXPECT_TRUE(capture.has("google_auth_url_generation_failed"));
    EXPECT_TRUE(browser->opened().empty());
}

}  // namespace
