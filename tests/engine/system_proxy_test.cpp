#include "engine_fixture.h"
#include "platform/internet_settings.h"
#include "support/gsettings_readback.h"

using namespace kavri;
using namespace kavri::test;

namespace {

std::string http(const char* key) { return gsettings_get(kProxySchema + ".http", key); }
std::string https(const char* key) { return gsettings_get(kProxySchema + ".https", key); }
std::string mode() { return gsettings_get(kProxySchema, "mode"); }

}  // namespace

class SystemProxy : public EngineTest {};

TEST_F(SystemProxy, SwitchingOnWritesTheEnginesPortWhateverPortIsPassed) {
    const int port = choose_ports();
    const std::string value = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(engine().set_system_proxy(PROXY_IP, 9999));
    EXPECT_EQ(mode(), "'manual'");
    EXPECT_EQ(http("host"), "'127.0.0.1'");
    EXPECT_EQ(http("port"), std::to_string(port));
    EXPECT_EQ(https("port"), std::to_string(port));
    EXPECT_EQ(messages(), (std::vector<std::string>{"System proxy set to " + value}));
    EXPECT_EQ(events_.first("system_proxy_set"),
              (Json{{"proxy_ip", "127.0.0.1"}, {"proxy_port", port}, {"proxy_value", value}}));
}

// What the user had before the connect is what they find after it: the
// switch-off puts every value it replaced back.
struct UsersOwn {
    const char* name;
    const char* mode;
    const char* http_host;
    int http_port;
    const char* https_host;
    int https_port;
    const char* ignore_hosts;
    const char* mode_after;  // what the switch-off leaves
    bool hosts_back = true;  // hosts and ports as they were (else the core's stay)
};

void PrintTo(const UsersOwn& c, std::ostream* os) { *os << c.name; }

class UsersOwnSetting : public SystemProxy, public ::testing::WithParamInterface<UsersOwn> {};

TEST_P(UsersOwnSetting, IsBackAfterTheSwitchOff) {
    const UsersOwn& c = GetParam();
    ASSERT_TRUE(gsettings_set(kProxySchema + ".http", "host", c.http_host));
    ASSERT_TRUE(gsettings_set(kProxySchema + ".http", "port", std::to_string(c.http_port)));
    ASSERT_TRUE(gsettings_set(kProxySchema + ".https", "host", c.https_host));
    ASSERT_TRUE(gsettings_set(kProxySchema + ".https", "port", std::to_string(c.https_port)));
    ASSERT_TRUE(gsettings_set(kProxySchema, "ignore-hosts", c.ignore_hosts));
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", c.mode));
    const std::string ignore_before = gsettings_get(kProxySchema, "ignore-hosts");

    const int port = choose_ports();
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    ASSERT_EQ(mode(), "'manual'");
    ASSERT_EQ(https("port"), std::to_string(port));
    EXPECT_TRUE(engine().disable_system_proxy());

    EXPECT_EQ(mode(), std::string("'") + c.mode_after + "'");
    EXPECT_EQ(http("host"), std::string("'") + c.http_host + "'");
    EXPECT_EQ(http("port"), std::to_string(c.hosts_back ? c.http_port : port));
    EXPECT_EQ(https("host"), std::string("'") + c.https_host + "'");
    EXPECT_EQ(https("port"), std::to_string(c.hosts_back ? c.https_port : port));
    EXPECT_EQ(gsettings_get(kProxySchema, "ignore-hosts"), ignore_before);
    EXPECT_EQ(events_.count("system_proxy_disabled"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UsersOwnSetting,
    ::testing::Values(
        UsersOwn{"None", "none", "", 0, "", 0, "['localhost', '127.0.0.0/8', '::1']", "none"},
        UsersOwn{"WorkProxy", "manual", "proxy.corp.example", 3128, "secure.corp.example", 3129,
                 "['localhost', '*.corp.example']", "manual"},
        UsersOwn{"Automatic", "auto", "", 0, "", 0, "['localhost']", "auto"},
        // Nothing says what a proxy of an earlier run of ours replaced: off.
        UsersOwn{"LeftOnByAnEarlierRunOfOurs", "manual", "127.0.0.1", 8085, "127.0.0.1", 8085, "[]", "none", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemProxy, ASettingChangedSinceTheSwitchIsLeftAsItIs) {
    const std::string value = "127.0.0.1:" + std::to_string(choose_ports());
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    // The user (or another program) points it elsewhere meanwhile. (Written
    // through this process's own settings: the keyfile backend hears of
    // another process's write only through its main loop, which an engine
    // test doesn't run; the client does, see the real-binary tests.)
    {
        auto key = platform::system_internet_settings()->open_for_write();
        key->set_proxy_server("other.example", 3128);
        key->commit();
    }
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(mode(), "'manual'");
    EXPECT_EQ(http("host"), "'other.example'");
    EXPECT_EQ(events_.count("system_proxy_disabled"), 0u);
    EXPECT_EQ(events_.first("system_proxy_left_changed")["proxy_value"], value);
    EXPECT_EQ(log_->count_containing("System proxy was changed since it was set to " + value + ": left as it is"), 1u);
}

TEST_F(SystemProxy, ASecondSwitchOffAndOneWithoutASwitchOnLeaveTheUsersSettingAlone) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    EXPECT_TRUE(engine().disable_system_proxy());  // nothing of ours is on
    EXPECT_EQ(mode(), "'auto'");

    choose_ports();
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    ASSERT_TRUE(engine().disable_system_proxy());
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "manual"));  // the user switches it on again
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(mode(), "'manual'");
    EXPECT_EQ(events_.count("system_proxy_disabled"), 1u);
}

TEST_F(SystemProxy, AReconnectKeepsWhatTheFirstSwitchReplaced) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    choose_ports();
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    const int port = choose_ports();
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    ASSERT_EQ(http("port"), std::to_string(port));
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(mode(), "'auto'");
}

TEST_F(SystemProxy, NoPortChosenYetIsAFailureThatEnablesNothing) {
    EXPECT_FALSE(engine().set_system_proxy(PROXY_IP, 8080));
    EXPECT_EQ(mode(), "'none'");
    EXPECT_EQ(log_->count_containing("] Error setting system proxy: "), 1u);
    EXPECT_EQ(events_.count("system_proxy_set_error"), 1u);
}

TEST_F(SystemProxy, SettingsThatCantBeOpenedAreLoggedRecordedAndFalse) {
    EngineFacilities f = facilities();
    f.internet_settings = platform::gnome_proxy_settings("org.kavri.test.not.installed");
    make_engine(std::move(f));
    choose_ports();
    EXPECT_FALSE(engine().set_system_proxy(PROXY_IP, 8080));
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("Error setting system proxy: ", 0), 0u);
    EXPECT_NE(m[0].find("org.kavri.test.not.installed"), std::string::npos);
    EXPECT_EQ(events_.count("system_proxy_set_error"), 1u);
    EXPECT_EQ(events_.count("$exception") + events_.count("exception"), 1u);
    // Nothing was switched on, so there is nothing to switch off.
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(events_.count("system_proxy_disable_error"), 0u);
}
