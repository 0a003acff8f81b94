// The per-user proxy settings (platform/internet_settings.h) on either
// system, read back the way other programs read them: switched on they are
// in the system's own form for "on, at that port"; switched off they keep
// the server and everything else of the user's; settings that don't exist
// are a failure and are never made.
#include "contract_fixture.h"

#include "platform/internet_settings.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

using namespace kavri::platform;
using namespace kavri::contract;

namespace {

class InternetSettingsContract : public ::testing::Test {
protected:
    void SetUp() override { store = ProxyStore::private_to_test(); }
    std::unique_ptr<ProxyStore> store;
};

}  // namespace

TEST_F(InternetSettingsContract, SwitchingOnWritesTheSystemsFormOfOnAtThatPort) {
    ASSERT_NO_FATAL_FAILURE(store->set(false, "127.0.0.1", 1));
    {
        auto key = store->settings().open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8123);
    }
    store->expect_switched_on_form("127.0.0.1", 8123);
    const ProxyValues read = store->settings().read();
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.server, "127.0.0.1:8123");
}

TEST_F(InternetSettingsContract, SwitchingOffLeavesTheServerAndTheUsersOtherValuesAlone) {
    ASSERT_NO_FATAL_FAILURE(store->set_user_value());
    {
        auto key = store->settings().open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8099);
    }
    store->settings().open_for_write()->set_proxy_enable(false);
    store->settings().open_for_write()->set_proxy_enable(false);
    EXPECT_FALSE(store->enabled());
    EXPECT_EQ(store->server(), "127.0.0.1:8099");
    EXPECT_TRUE(store->user_value_kept());
    EXPECT_FALSE(store->settings().read().enabled);
}

TEST_F(InternetSettingsContract, SwitchingOnReplacesAnEarlierServerWholly) {
    ASSERT_NO_FATAL_FAILURE(store->set_mixed_servers());
    {
        auto key = store->settings().open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8080);
    }
    store->expect_switched_on_form("127.0.0.1", 8080);
}

TEST_F(InternetSettingsContract, APortOutOfRangeIsRefusedAndWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(store->set(true, "127.0.0.1", 8077));
    auto key = store->settings().open_for_write();
    for (int port : {-1, 65536, 70000}) EXPECT_THROW(key->set_proxy_server("127.0.0.2", port), PlatformError) << port;
    key.reset();
    EXPECT_EQ(store->server(), "127.0.0.1:8077");
}

TEST_F(InternetSettingsContract, SettingsThatDontExistAreTheFailureAndAreNeverMade) {
    const auto missing = store->missing();
    for (const char* what : {"write", "read"}) {
        SCOPED_TRACE(what);
        try {
            if (std::string(what) == "write") {
                missing->open_for_write();
            } else {
                missing->read();
            }
            FAIL() << "opened settings that don't exist";
        } catch (const PlatformError& e) {
            store->expect_missing_failure(e.what());
        }
    }
}

// The guard and the start-up's restore switch the proxy off only while it
// still names what they were handed.
TEST_F(InternetSettingsContract, DisablingIfStillOursTouchesOnlyOurOwnValue) {
    const struct {
        const char* what;
        bool enabled;
        int port;
        bool switched_off;
    } cases[] = {
        {"on, our value", true, 18520, true},
        {"on, another port", true, 3128, false},
        {"already off", false, 18520, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(store->set(c.enabled, "127.0.0.1", c.port));
        // Nothing saved from before: our value is switched off.
        EXPECT_EQ(restore_if_still(store->settings(), "127.0.0.1:18520", {}), c.switched_off);
        EXPECT_EQ(store->enabled(), c.enabled && !c.switched_off);
        EXPECT_EQ(store->server(), "127.0.0.1:" + std::to_string(c.port));
    }
}

// What switching on replaces is taken before and put back whole: the proxy
// off again, the user's own server and other values as they were.
TEST_F(InternetSettingsContract, ASnapshotPutBackRestoresWhatSwitchingOnReplaced) {
    ASSERT_NO_FATAL_FAILURE(store->set_user_value());
    ASSERT_NO_FATAL_FAILURE(store->set(false, "127.0.0.9", 3128));
    const ProxySnapshot before = store->settings().snapshot();
    ASSERT_FALSE(before.empty());
    {
        auto key = store->settings().open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8080);
        key->commit();
    }
    store->expect_switched_on_form("127.0.0.1", 8080);
    {
        auto key = store->settings().open_for_write();
        key->put_back(before);
        key->commit();
    }
    EXPECT_FALSE(store->enabled());
    EXPECT_EQ(store->server(), "127.0.0.9:3128");
    EXPECT_TRUE(store->user_value_kept());
    EXPECT_EQ(store->settings().snapshot(), before);
}

// A snapshot these settings can't hold (another system's names, a value of
// another kind) changes nothing at all.
TEST_F(InternetSettingsContract, ASnapshotTheseSettingsCantHoldIsRefusedBeforeAnythingIsSet) {
    ASSERT_NO_FATAL_FAILURE(store->set(true, "127.0.0.1", 8077));
    ProxySnapshot another_kind = store->settings().snapshot();
    ASSERT_FALSE(another_kind.empty());
    another_kind.back().kind = another_kind.back().kind == ProxySetting::Kind::Texts ? ProxySetting::Kind::Number
                                                                                     : ProxySetting::Kind::Texts;
    another_kind.front().text = "changed";
    const struct {
        const char* what;
        ProxySnapshot snapshot;
    } cases[] = {
        {"a name of no setting", {ProxySetting{"NoSuchSetting", ProxySetting::Kind::Text, "x", 0, {}}}},
        {"a value of another kind", another_kind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = store->settings().open_for_write();
        EXPECT_THROW(key->put_back(c.snapshot), PlatformError);
        key.reset();
        EXPECT_TRUE(store->enabled());
        EXPECT_EQ(store->server(), "127.0.0.1:8077");
    }
}

#ifdef _WIN32
// Only Windows has a value that isn't there (GNOME's keys always hold one):
// put back, a server the user never had is removed again, and a switch the
// user never had is left off (0, what every reader takes for no proxy).
TEST_F(InternetSettingsContract, AValueThatWasntThereIsRemovedAgain) {
    const ProxySnapshot before = store->settings().snapshot();
    {
        auto key = store->settings().open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8080);
        key->commit();
    }
    {
        auto key = store->settings().open_for_write();
        key->put_back(before);
        key->commit();
    }
    EXPECT_EQ(store->server(), "") << "a server the user never had";
    EXPECT_FALSE(store->enabled());
}
#endif
