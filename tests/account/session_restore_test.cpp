// Starting with a stored session: restored without signing in again, or,
// when the file is unusable, signed out with the file left in place.

#include "support/files.h"
#include "account_window.h"

#include "accounts.h"
#include "kavrivpn/api/api_manager.h"
#include "account/session_store.h"
#include "platform/data_protection.h"

#include <QLabel>
#include <QTabWidget>

#include <fstream>
#include <sstream>

using namespace kavri;
using namespace kavri::testing;
namespace fs = std::filesystem;

namespace {

using kavri::testing::read_file;
using kavri::testing::write_file;

// Tests prepare the session file first and build the window afterwards, because the session is
// read while the window is being constructed.
class SessionRestore : public AccountWindowTest {
protected:
    // Writes a session as an earlier run would have left it, with the user record the service
    // holds for kEmail. That account must exist, since the lookup is dereferenced unchecked.
    // Passing false for the flag gives a sound file that records a signed-out user.
    void store_session(const std::string& token, bool flag = true) {
        fs::create_directories(session_file().parent_path());
        account::SessionStore(session_file(), session_file().parent_path())
            .save({token, devservice::AccountStore::user_json(*service.accounts().find_by_email(kEmail)), flag});
    }
    // The full picture of being signed out: no token, only the first two tabs visible, sign-up in
    // front, and no traffic. Requests made before the window was built would count against it, so
    // callers clear them first.
    void expect_signed_out(VPNClient& window) {
        EXPECT_FALSE(window.session().is_logged_in());
        EXPECT_TRUE(window.session().token().empty());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(window)->isTabVisible(i), i < 2) << i;
        EXPECT_EQ(window_tabs(window)->currentIndex(), VPNClient::SignupTab);
        EXPECT_TRUE(capture.has("no_session_show_auth"));
        settle();
        // Checked after settle(), so that a request sent a little late is still noticed.
        EXPECT_TRUE(service.requests().empty());
    }
};

TEST_F(SessionRestore, RestartAfterSignInIsSignedInWithoutSigningIn) {
    {
        // The inner scope destroys the first window before the second is built, so the file is all
        // that passes from one to the other.
        auto first = make_window();
        sign_in(*first);
    }
    // From here on, counts and event positions belong to the second start alone.
    service.clear_requests();
    capture.clear();

    auto window = make_window();
    // Restored during construction, before any reply.
    EXPECT_TRUE(window->session().is_logged_in());
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window_tabs(*window)->isTabVisible(i), i >= 2) << i;
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::ConnectionTab))->text(), "Добро пожаловать, abc");
    // The second start doesn't sign in, so the last token the service issued is still the one from
    // the first window.
    EXPECT_EQ(window->session().token(), *service.last_issued_token());

    ASSERT_TRUE(wait_for_loading(*window));
    EXPECT_EQ(service.count("POST", "/api/app/login/"), 0u);
    for (const char* path : {"/api/user-info/", "/api/app/subscription-link/", "/api/vpn-servers/"}) {
        EXPECT_EQ(service.requests_to(path).size(), 1u) << path;
    }
    const int loaded = capture.index_of("session_loaded_success");
    // The position has to be checked first: with a negative one, the comparison below would hold
    // for an event found anywhere.
    ASSERT_GE(loaded, 0);
    EXPECT_GT(capture.index_of("session_loaded_show_main"), loaded);
    EXPECT_EQ(capture.named("session_loaded_success")[0]["properties"]["has_user_data"], true);
    EXPECT_FALSE(capture.has("no_session_show_auth"));
    EXPECT_FALSE(capture.has("api_response_error"));
    EXPECT_TRUE(lines.any_starts_with("Session loaded successfully"));
}

TEST_F(SessionRestore, NoFileStartsSignedOut) {
    auto window = make_window();
    expect_signed_out(*window);
    // A missing file has an event of its own and is not reported as an exception. The folder is
    // created all the same, ready for a later save.
    EXPECT_TRUE(capture.has("session_file_not_found"));
    EXPECT_TRUE(fs::is_directory(session_file().parent_path()));
}

TEST_F(SessionRestore, UnusableFilesStartSignedOutAndStayOnDisk) {
    const std::string token = service.accounts().issue_token(kEmail);
    store_session(token);
    const std::string good = read_file(session_file());
    // Two kinds of unusable file are told apart. Damaged or cut-off bytes can't be read and give
    // $exception, while a readable file with a false flag or an empty token gives session_invalid.
    const struct {
        const char* name;
        std::string bytes;
        const char* event;  // recorded instead of a restore
    } cases[] = {
        {"damaged", "\x80\x04\x95garbage", "$exception"},
        {"truncated", good.substr(0, good.size() / 2), "$exception"},
        {"flag false", "", "session_invalid"},
        {"empty token", R"({"format": 1, "token": "", "user_data": {}, "is_logged_in": true})", "session_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This case is written by the real store, so the token is properly protected and the flag
        // is the only thing wrong. Its bytes entry is not used.
        if (std::string(c.name) == "flag false") {
            store_session(token, false);
        } else {
            write_file(session_file(), c.bytes);
        }
        const std::string before = read_file(session_file());
        capture.clear();
        lines.clear();
        service.clear_requests();
        {
            auto window = make_window();
            expect_signed_out(*window);
            EXPECT_TRUE(capture.has(c.event));
            EXPECT_FALSE(capture.has("session_loaded_success"));
            if (std::string(c.event) == "$exception") {
                EXPECT_TRUE(lines.any_starts_with("Error loading session: "));
            }
        }
        // The window is already destroyed here, so the comparison would also catch a write made
        // while closing.
        EXPECT_EQ(read_file(session_file()), before);
    }
}

TEST_F(SessionRestore, TokenProtectedUnderAnotherKeyStartsSignedOut) {
    store_session(service.accounts().issue_token(kEmail));
    // The bytes are taken before the data folder moves, because session_file() names a different
    // path afterwards.
    const std::string saved = read_file(session_file());
    // Another user's data folder, with a key of its own.
    point_appdata_at(dir.path().toStdString() + "/other-user");
    fs::create_directories(session_file().parent_path());
    // Called only to have a key created in the new folder. The restore then fails because of a
    // wrong key and not a missing one.
    ASSERT_TRUE(platform::DataProtection(session_file().parent_path()).protect("x").ok);
    write_file(session_file(), saved);

    auto window = make_window();
    expect_signed_out(*window);
    EXPECT_TRUE(lines.any_starts_with("Error loading session: cannot unprotect the token"));
    EXPECT_TRUE(fs::exists(session_file()));
}

// A 401 on the loading requests is recorded but doesn't end the session: a restored user stays in
// the signed-in layout.
TEST_F(SessionRestore, RevokedTokenStaysSignedInWhileTheRequestsFail) {
    const std::string token = service.accounts().issue_token(kEmail);
    store_session(token);
    service.accounts().revoke_token(token);

    auto window = make_window();
    EXPECT_TRUE(window->session().is_logged_in());
    // One error for each of the three loading requests: user information, subscription link and
    // servers.
    ASSERT_TRUE(wait_for([&] { return capture.named("api_response_error").size() == 3; }));
    settle();
    EXPECT_TRUE(window->session().is_logged_in());
    EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::ConnectionTab);
    // User information could not be fetched, so this name can only come from the record in the
    // session file.
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::DashboardTab))->text(), "Добро пожаловать, abc");
    for (const auto& e : capture.named("api_response_error")) EXPECT_EQ(e["properties"]["status_code"], 401);
}

}  // namespace
