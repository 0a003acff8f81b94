// The signed-in state through its public face: every token change reaches
// the sink in order, and the session file round-trips through the real
// store in this process's private data folder.
#include "account/account_session.h"
#include "account/session_store.h"
#include "support/event_capture.h"
#include "support/files.h"
#include "support/line_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace kavri;
using namespace kavri::account;
namespace fs = std::filesystem;

namespace {

// Gives each test a session with no stored file and a sink that records what it is handed.
// `capture` and `lines` hold the events and diagnostic lines the session produces meanwhile.
class AccountSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A file left behind by an earlier run would otherwise be there for this test to load.
        fs::remove(get_session_path());
        // The callback reads `session`, which is still null while make_unique runs. A sink call
        // from the constructor would therefore dereference null.
        session = std::make_unique<AccountSession>([this](const std::string& token) {
            // What the API client sees at the moment of the change.
            handed.emplace_back(token, session->is_logged_in());
        });
    }
    void TearDown() override { fs::remove(get_session_path()); }

    const std::string token = "c0ffee-token-0123456789";
    const Json user = Json::parse(R"({"email": "abc@kavrivpn.local", "unique_id": "100002"})");
    // Each token handed to the sink, with the signed-in flag as it stood at that moment.
    std::vector<std::pair<std::string, bool>> handed;
    std::unique_ptr<AccountSession> session;
    kavri::testing::EventCapture capture;
    kavri::testing::LineCapture lines;
};

TEST_F(AccountSessionTest, HandsEveryTokenChangeOnBeforeTheFlagChanges) {
    session->sign_in(token, user);
    EXPECT_TRUE(session->is_logged_in());
    EXPECT_EQ(session->user_data(), user);
    EXPECT_EQ(session->token(), token);

    session->sign_out();
    EXPECT_FALSE(session->is_logged_in());
    EXPECT_TRUE(session->token().empty());
    // An empty object, not null.
    EXPECT_EQ(session->user_data(), Json::object());

    // Sign-in sets the token while still signed out; sign-out clears it
    // after the flag is already off.
    const std::vector<std::pair<std::string, bool>> expected = {{token, false}, {"", false}};
    EXPECT_EQ(handed, expected);
}

TEST_F(AccountSessionTest, RestoresASavedSessionAndRunsTheCallerBeforeItsLine) {
    session->sign_in(token, user);
    session->save();
    EXPECT_TRUE(lines.has("Session saved successfully"));
    // Fatal on a wrong count, because the next line indexes the first entry.
    ASSERT_EQ(capture.named("session_saved").size(), 1u);
    const Json saved = capture.named("session_saved")[0]["properties"];
    EXPECT_EQ(saved["is_logged_in"], true);
    EXPECT_EQ(saved["has_token"], true);

    // A second session object plays the next start of the program: what it knows can only come
    // from the file.
    std::vector<std::pair<std::string, bool>> restored_tokens;
    // The flag is not looked at here, so false merely fills the pair; only the number of calls is
    // checked.
    AccountSession next([&](const std::string& t) { restored_tokens.emplace_back(t, false); });
    bool ran = false;
    // Drops the line about saving, or the check inside the callback would find it and fail.
    lines.clear();
    // The callback runs when the state is already restored but nothing has been written yet.
    ASSERT_TRUE(next.load([&] {
        ran = true;
        EXPECT_TRUE(next.is_logged_in());
        EXPECT_EQ(next.user_data(), user);
        EXPECT_TRUE(lines.all().empty()) << "the restored line came before the caller's step";
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(next.token(), token);
    EXPECT_EQ(restored_tokens.size(), 1u);
    EXPECT_TRUE(lines.has("Session loaded successfully"));
    EXPECT_EQ(capture.named("session_loaded_success")[0]["properties"]["has_user_data"], true);
}

TEST_F(AccountSessionTest, RefusesStoredSessionsThatAreMissingUnusableOrDamaged) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file at all
        const char* event;
        const char* line_prefix;
    };
    // A missing or signed-out session is an ordinary outcome with an event of its own. Text that
    // can't be parsed or has a wrong type is an error, with a line and an exception event. A true
    // flag with an empty token is still refused.
    const Case cases[] = {
        {"no file", nullptr, "session_file_not_found", nullptr},
        {"signed out", R"({"format": 1, "token": "", "user_data": {}, "is_logged_in": false})", "session_invalid", nullptr},
        {"empty token", R"({"format": 1, "token": "", "user_data": {}, "is_logged_in": true})", "session_invalid", nullptr},
        {"damaged", "{not json", nullptr, "Error loading session: "},
        {"flag of the wrong type", R"({"is_logged_in": "yes"})", nullptr, "Error loading session: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        lines.clear();
        // For the case without a file this removal is the whole setup.
        fs::remove(get_session_path());
        if (c.file) kavri::testing::write_file(get_session_path(), c.file);

        bool ran = false;
        EXPECT_FALSE(session->load([&] { ran = true; }));
        EXPECT_FALSE(ran);
        EXPECT_FALSE(session->is_logged_in());
        // All cases share one session, so `handed` must stay empty through the whole loop.
        EXPECT_TRUE(handed.empty()) << "a refused session changed the token";
        if (c.event) EXPECT_TRUE(capture.has(c.event));
        if (c.line_prefix) {
            EXPECT_TRUE(lines.any_starts_with(c.line_prefix));
            EXPECT_FALSE(capture.named("$exception").empty());
            // The damaged file stays for the next sign-in to overwrite.
            EXPECT_TRUE(fs::exists(get_session_path()));
        }
        EXPECT_FALSE(lines.has("Session loaded successfully"));
    }
}

TEST_F(AccountSessionTest, ClearsTheFileOnceAndIsQuietWithoutOne) {
    session->sign_in(token, user);
    session->save();
    capture.clear();
    session->clear();
    EXPECT_FALSE(fs::exists(get_session_path()));
    EXPECT_TRUE(lines.has("Session cleared"));
    EXPECT_EQ(capture.named("session_cleared").size(), 1u);

    session->clear();
    // The capture was not emptied between the two calls, so a count still at 1 means the second
    // added nothing.
    EXPECT_EQ(capture.named("session_cleared").size(), 1u);
}

TEST_F(AccountSessionTest, AFailedSaveKeepsTheUserSignedIn) {
    // A folder where the file should be: the write cannot replace it.
    fs::create_directories(get_session_path() / "occupied");
    // The entry inside makes the folder non-empty, so it can't simply be swapped for a file. The
    // save reports this as a line and does not throw.
    session->sign_in(token, user);
    session->save();
    EXPECT_TRUE(lines.any_starts_with("Error saving session: "));
    EXPECT_FALSE(capture.has("session_saved"));
    EXPECT_TRUE(session->is_logged_in());
    // Needed before TearDown: fs::remove throws on a folder that is not empty.
    fs::remove_all(get_session_path());
}

TEST_F(AccountSessionTest, KeepsTheLinkUserIdOutOfDiagnosticLines) {
    // Storing the link is what makes its user id known as a secret; the line written next carries
    // the bare id, without the link around it.
    session->set_subscription_link("vless://5b1f2c3d-7f3a-4e5b-9c8d-1a2b3c4d5e6f@127.0.0.1:443?security=reality");
    write_line("printing 5b1f2c3d-7f3a-4e5b-9c8d-1a2b3c4d5e6f by mistake");
    EXPECT_EQ(lines.containing("5b1f2c3d-7f3a-4e5b-9c8d-1a2b3c4d5e6f").size(), 0u);

    // A link can also arrive inside the user information, and its id must be hidden in the same
    // way.
    session->merge_user_info(Json::parse(R"({"subscription_link": "vless://a7e6d5c4-91bc-4f3e-8d2c-0b1a2c3d4e5f@127.0.0.1:443", "email": "x@y"})"));
    write_line("printing a7e6d5c4-91bc-4f3e-8d2c-0b1a2c3d4e5f by mistake");
    EXPECT_EQ(lines.containing("a7e6d5c4-91bc-4f3e-8d2c-0b1a2c3d4e5f").size(), 0u);
    EXPECT_EQ(session->user_data().at("email"), "x@y");
}

TEST_F(AccountSessionTest, AMergeOfTheWrongShapeLeavesTheRecord) {
    session->sign_in(token, user);
    // An array is refused before the record is touched, so the user from the sign-in stays whole.
    EXPECT_THROW(session->merge_user_info(Json::array({1, 2})), std::runtime_error);
    EXPECT_EQ(session->user_data(), user);
}

}  // namespace
