#include "support/files.h"
#include "account/session_store.h"
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace kavri;
using namespace kavri::account;
namespace fs = std::filesystem;

namespace {

using kavri::testing::read_file;
using kavri::testing::write_file;

// Gives only the permission bits. If stat fails, the zeroed struct yields 0, which doesn't equal
// the expected 0600, so a missing file fails the comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Folders a and b act as two separate users, each with a session file and a key of its own.
class SessionFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders. Leftovers under the same name are removed before use.
        root = fs::temp_directory_path() / ("kavri-session-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
    }
    void TearDown() override { fs::remove_all(root); }
    // The first argument is the session file, the second the folder that holds the key.
    SessionStore store_in(const char* folder) { return SessionStore(root / folder / "session.pkl", root / folder); }

    fs::path root;
    const std::string token = "9f8e7d6c5b4a39281706f5e4d3c2b1a0deadbeef";
    // The Cyrillic name checks that text beyond ASCII survives the trip through the file.
    const Json user = Json::parse(R"({"email": "abc@kavrivpn.local", "unique_id": "100002", "name": "Юля"})");
};

TEST_F(SessionFile, RoundTripsWithTheTokenProtectedAndOwnerOnly) {
    const auto store = store_in("a");
    store.save({token, user, true});
    const std::string bytes = read_file(store.path());
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(mode_of(store.path()), 0600u);
    EXPECT_EQ(mode_of(root / "a" / platform::DataProtection::kKeyFileName), 0600u);
    // Plain JSON with the three entries; nothing that a reader would execute.
    Json doc = Json::parse(bytes);
    EXPECT_TRUE(doc["is_logged_in"].get<bool>());
    EXPECT_EQ(doc["user_data"], user);
    EXPECT_TRUE(doc["token"].is_string());

    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, token);
    EXPECT_EQ(loaded->user_data, user);
    EXPECT_TRUE(loaded->is_logged_in);
    // No temporary files are left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "a")) ++entries;
    // The two entries are the session file and the key file.
    EXPECT_EQ(entries, 2u);
}

// A missing file loads as an empty result and not as an error, so a first start needs no exception
// handling. clear() returns true only when there was a file to remove.
TEST_F(SessionFile, MissingFileIsNoSessionAndClearReportsWhetherItRemoved) {
    const auto store = store_in("a");
    EXPECT_FALSE(store.load());
    EXPECT_FALSE(store.clear());
    store.save({token, user, true});
    EXPECT_TRUE(store.clear());
    EXPECT_FALSE(fs::exists(store.path()));
}

TEST_F(SessionFile, DamagedFilesFailToLoad) {
    const auto store = store_in("a");
    store.save({token, user, true});
    const std::string good = read_file(store.path());
    Json doc = Json::parse(good);
    Json tampered = doc;
    std::string t = tampered["token"].get<std::string>();
    // Changes one character of the protected token, and picks "B" where "A" already stands, so the
    // text is sure to differ.
    t[10] = t[10] == 'A' ? 'B' : 'A';
    tampered["token"] = t;

    // The rows go from text that isn't JSON, through wrong types for the flag, the token and the
    // user data, to a token that can't be unprotected. The last differs from a good file by one
    // character, so protection must detect changes as well as hide the token.
    const std::string cases[] = {
        "not json at all",
        good.substr(0, good.size() / 2),
        "[]",
        R"({"is_logged_in": "yes", "token": ""})",
        R"({"is_logged_in": true, "token": 5})",
        R"({"is_logged_in": true, "user_data": [], "token": ""})",
        R"({"is_logged_in": true, "token": "%%%%"})",
        tampered.dump(),
    };
    for (const auto& c : cases) {
        write_file(store.path(), c);
        EXPECT_THROW(store.load(), std::runtime_error) << c;
    }
}

// These files are readable, so load() hands them over without throwing. Deciding that an empty
// token or a false flag means signed out is left to the caller.
TEST_F(SessionFile, FlagFalseOrEmptyTokenLoadsAsUnusable) {
    const auto store = store_in("a");
    store.save({"", user, true});
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->token.empty());

    write_file(store.path(), R"({"is_logged_in": false, "token": "", "user_data": {}})");
    loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->is_logged_in);
}

TEST_F(SessionFile, TokenProtectedUnderAnotherKeyDoesNotUnprotect) {
    store_in("a").save({token, user, true});
    store_in("b").save({"other", Json::object(), true});  // b has a key of its own
    // Puts a's session next to b's key. The file is intact, so only the key can make the load
    // fail.
    fs::copy_file(root / "a" / "session.pkl", root / "b" / "session.pkl", fs::copy_options::overwrite_existing);
    EXPECT_THROW(store_in("b").load(), std::runtime_error);
    // Without any key it doesn't unprotect either.
    fs::remove(root / "b" / platform::DataProtection::kKeyFileName);
    EXPECT_THROW(store_in("b").load(), std::runtime_error);
}

TEST_F(SessionFile, AFailedSaveLeavesTheEarlierFileWhole) {
    const auto store = store_in("a");
    store.save({token, user, true});
    const std::string before = read_file(store.path());
    // The key folder is a file now, so protecting (and thus saving) fails.
    const SessionStore broken(store.path(), root / "a" / "session.pkl" / "nested");
    EXPECT_THROW(broken.save({"new-token", Json::object(), true}), std::runtime_error);
    EXPECT_EQ(read_file(store.path()), before);
}

TEST_F(SessionFile, KeyFileOpenToOthersIsNotUsedAndIsReplacedOnSave) {
    const auto store = store_in("a");
    store.save({token, user, true});
    const fs::path key = root / "a" / platform::DataProtection::kKeyFileName;
    // Gives the key file read access beyond its owner, which is enough for load() to refuse it.
    fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_THROW(store.load(), std::runtime_error);
    // The save writes a fresh key and a token protected under it in one go, so the load below
    // works again. What was protected under the old key is overwritten here.
    store.save({token, user, true});
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(store.load()->token, token);
}

TEST_F(SessionFile, WhatIsNoRegularFileFailsToLoadWithoutWaiting) {
    const fs::path file = root / "a" / "session.pkl";
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open here
    // would hang the program at startup.
    ASSERT_TRUE(kavri::testing::make_fifo(file));
    bool threw = false;
    ASSERT_TRUE(kavri::testing::finishes_without_waiting_on(file, [&] {
        // The exception is caught inside the callback and passed out as a flag, which keeps the
        // check for waiting apart from the check for failure.
        try {
            store_in("a").load();
        } catch (const std::exception&) {
            threw = true;
        }
    }));
    EXPECT_TRUE(threw) << "a FIFO is a damaged session, not a missing one";

    fs::remove(file);
    write_file(root / "elsewhere.json", R"({"is_logged_in": true, "token": "x", "user": {}})");
    fs::create_symlink(root / "elsewhere.json", file);
    EXPECT_THROW(store_in("a").load(), std::exception) << "a link at the name is not followed";
}

TEST(SessionPath, IsSessionPklInTheDataFolderWhichIsCreated) {
    const fs::path appdata = fs::temp_directory_path() / ("kavri-appdata-" + std::to_string(::getpid()));
    fs::remove_all(appdata);
    fs::create_directories(appdata);
    // The path is derived from APPDATA, so the variable is set before the call. Only the outer
    // folder exists at that point, and KAVRIVPN has to be made by get_session_path itself.
    setenv("APPDATA", appdata.c_str(), 1);
    EXPECT_EQ(get_session_path(), appdata / "KAVRIVPN" / "session.pkl");
    EXPECT_TRUE(fs::is_directory(appdata / "KAVRIVPN"));
    fs::remove_all(appdata);
}

}  // namespace
