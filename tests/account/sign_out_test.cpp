// Signing out: locally at once, then again when the service's reply arrives.

#include "account_window.h"
#include "support/find_widget.h"
#include "support/test_paths.h"

#include "kavrivpn/api/api_manager.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace kavri;
using namespace kavri::testing;

namespace {

// Signs in to an account window backed by a test service, signs out, and checks the window, the
// session, the stored session file, the request sent and the recorded events. fill_forms() leaves
// text and errors in both forms so that expect_guest_and_cleared() has something to find cleared.
// One test runs that pair twice, before and after a delayed reply, with a connection up. The
// others cover a failed reply and the same controls used while signed out.
class SignOut : public AccountWindowTest {
protected:
    // Brings the connection up for real with the staged devcore; the
    // window's sweep sees only this test's children, and the cleanup ends it.
    void connect_with_a_short_lived_core(VPNClient& w) {
        const QString run = dir.path() + "/run";
        ASSERT_TRUE(QDir().mkpath(run + "/app/client"));
        ASSERT_TRUE(QDir().mkpath(run + "/core/linux"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_CORE_DIR "/xray"), run + "/core/linux/xray"));
        // Kept in a fixture member, not a local, so the changed directory lasts after this helper
        // returns and until TearDown().
        run_cwd = std::make_unique<ScopedWorkingDirectory>(run + "/app/client");
        w.toggle_connection();
        // A failed ASSERT here returns only from this helper; the calling test carries on with its
        // next line.
        ASSERT_TRUE(w.connection().is_connected());
    }
    void TearDown() override {
        // Must come before the base TearDown(): a member would otherwise be destroyed only after
        // the base cleanup, which would then run with the directory still changed.
        run_cwd.reset();
        AccountWindowTest::TearDown();
    }
    std::unique_ptr<ScopedWorkingDirectory> run_cwd;

    void fill_forms(VPNClient& w) {
        QWidget& in = sign_in_page(w);
        QWidget& up = sign_up_page(w);
        named<QLineEdit>(in, "login_email_input")->setText("typed@x");
        named<QLineEdit>(in, "login_password_input")->setText("typed-pass");
        named<QLineEdit>(up, "signup_email_input")->setText("typed@y");
        named<QLineEdit>(up, "signup_password_input")->setText("p1-typed");
        named<QLineEdit>(up, "signup_password_repeat_input")->setText("p2-typed");
        named<QLabel>(in, "login_error_label")->setText("old");
        named<QLabel>(in, "login_error_label")->show();
        named<QLabel>(up, "signup_error_label")->setText("old");
        named<QLabel>(up, "signup_error_label")->show();
    }
    void expect_guest_and_cleared(VPNClient& w) {
        EXPECT_FALSE(w.session().is_logged_in());
        EXPECT_TRUE(w.session().token().empty());
        EXPECT_TRUE(w.session().user_data().empty());
        // Tabs 0 and 1 stay visible for a guest and 2 to 5 are hidden; the streamed index tells
        // which one failed.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(w)->isTabVisible(i), i < 2) << i;
        EXPECT_EQ(window_tabs(w)->currentIndex(), VPNClient::LoginTab);
        QWidget& in = sign_in_page(w);
        QWidget& up = sign_up_page(w);
        for (QLineEdit* f : {named<QLineEdit>(in, "login_email_input"), named<QLineEdit>(in, "login_password_input"),
                             named<QLineEdit>(up, "signup_email_input"), named<QLineEdit>(up, "signup_password_input"),
                             named<QLineEdit>(up, "signup_password_repeat_input")}) {
            EXPECT_TRUE(f->text().isEmpty()) << f->objectName().toStdString();
        }
        for (QLabel* l : {named<QLabel>(in, "login_error_label"), named<QLabel>(up, "signup_error_label")}) {
            EXPECT_TRUE(l->text().isEmpty());
            // isHidden() asks whether the label itself was hidden. isVisible() would be false for
            // a label on a tab that is not current, even if nobody hid it.
            EXPECT_TRUE(l->isHidden());
        }
    }
};

TEST_F(SignOut, ReturnsToTheGuestLayoutAndRunsAgainOnTheReply) {
    auto window = make_window();
    sign_in(*window);
    // The server list's automatic choice reconnects a running connection;
    // let it happen before the connection is marked up.
    ASSERT_TRUE(wait_for([&] { return window->connection().selected_server().has_value(); }));
    // Copied now because signing out empties the session's token, and the request header is
    // compared with it later.
    const std::string token = *service.last_issued_token();
    connect_with_a_short_lived_core(*window);  // a running connection is not touched
    // The delay keeps the reply away while the local result is checked and the forms are filled
    // again.
    service.delay_next("/api/app/logout/", std::chrono::milliseconds(400));
    capture.clear();

    fill_forms(*window);
    header_logout_button(*tab_page(*window, VPNClient::DashboardTab))->click();
    // Local sign-out is immediate.
    expect_guest_and_cleared(*window);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(window->connection().is_connected());

    // Typed meanwhile, and the user wandered to the other form.
    fill_forms(*window);
    window_tabs(*window)->setCurrentIndex(VPNClient::SignupTab);
    // The local sign-out records the first logout_completed and the reply the second, so a count
    // of two means the reply has been handled.
    ASSERT_TRUE(wait_for([&] { return capture.named("logout_completed").size() == 2; }));
    expect_guest_and_cleared(*window);
    EXPECT_TRUE(window->connection().is_connected());

    const auto sent = service.requests_to("/api/app/logout/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_TRUE(sent[0].body.empty());
    EXPECT_EQ(sent[0].header("Authorization"), "Token " + token);

    const auto names = capture.names();
    // The request is recorded before the local pass, which gives logout_completed, api_token_set
    // and session_cleared. The reply repeats only the first two of these, since the session is
    // already empty by then.
    const std::vector<std::string> expected{"logout_button_clicked", "api_logout_request", "logout_completed",
                                            "api_token_set", "session_cleared", "logout_completed", "api_token_set"};
    EXPECT_EQ(names, expected);
    for (const auto& e : capture.named("logout_completed")) EXPECT_EQ(e["properties"]["was_connected"], true);
    EXPECT_EQ(lines.containing("Session cleared").size(), 1u);
}

TEST_F(SignOut, AnErrorReplyToLogoutIsOnlyRecorded) {
    auto window = make_window();
    sign_in(*window);
    service.fail_next("/api/app/logout/", 500);
    capture.clear();
    window->account().toggle_tariffs_login_status();
    ASSERT_TRUE(wait_for([&] { return capture.has("api_response_error"); }));
    // Settling before the count gives a second sign-out pass, which a good reply would cause, time
    // to show up.
    settle();
    EXPECT_EQ(capture.named("logout_completed").size(), 1u);
    EXPECT_EQ(capture.index_of("tariffs_logout_clicked"), 0);
    EXPECT_EQ(capture.named("logout_completed")[0]["properties"]["was_connected"], false);
    expect_guest_and_cleared(*window);
}

TEST_F(SignOut, TheButtonWhileSignedOutOpensTheSignInForm) {
    auto window = make_window();
    window->account().toggle_login_status();
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::LoginTab);
    EXPECT_TRUE(capture.has("login_button_clicked_from_dashboard"));
    settle();
    EXPECT_TRUE(service.requests().empty());
    window->account().api_logout();  // nothing when signed out
    settle();
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(capture.has("logout_completed"));
}

}  // namespace
