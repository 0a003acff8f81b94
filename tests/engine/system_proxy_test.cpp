#include "engine_fixture.h"
#include "platform/internet_settings.h"
#include "support/gsettings_readback.h"

using namespace kavri;
using namespace kavri::test;

namespace {
}

class SystemProxy : public EngineTest {};

TEST_F(SystemProxy, SwitchingOnWritesTheEnginesPortWhateverPortIsPassed) {
    const int port = choose_ports();
    const std::string value = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(engine().set_system_proxy(PROXY_IP, 9999));
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'manual'");
    EXPECT_EQ(gsettings_get(kProxySchema + ".http", "host"), "'127.0.0.1'");
    EXPECT_EQ(gsettings_get(kProxySchema + ".http", "port"), std::to_string(port));
    EXPECT_EQ(gsettings_get(kProxySchema + ".https", "port"), std::to_string(port));
    EXPECT_EQ(messages(), (std::vector<std::string>{"System proxy set to " + value}));
    EXPECT_EQ(events_.first("system_proxy_set"),
              (Json{{"proxy_ip", "127.0.0.1"}, {"proxy_port", port}, {"proxy_value", value}}));
}

TEST_F(SystemProxy, SwitchingOffTwiceWritesNoneTwiceAndKeepsTheLastPort) {
    const int port = choose_ports();
    ASSERT_TRUE(engine().set_system_proxy(PROXY_IP, 0));
    EXPECT_TRUE(engine().disable_system_proxy());
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "manual"));  // the user switched it on again
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'none'");
    EXPECT_EQ(gsettings_get(kProxySchema + ".http", "port"), std::to_string(port));
    EXPECT_EQ(events_.count("system_proxy_disabled"), 2u);
}

TEST_F(SystemProxy, NoPortChosenYetIsAFailureThatEnablesNothing) {
    EXPECT_FALSE(engine().set_system_proxy(PROXY_IP, 8080));
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'none'");
    EXPECT_EQ(log_->count_containing("] Error setting system proxy: "), 1u);
    EXPECT_EQ(events_.count("system_proxy_set_error"), 1u);
}

TEST_F(SystemProxy, SettingsThatCantBeOpenedAreLoggedRecordedAndFalse) {
    EngineFacilities f = facilities();
    f.internet_settings = platform::gnome_proxy_settings("org.kavri.test.not.installed");
    make_engine(std::move(f));
    choose_ports();
    EXPECT_FALSE(engine().set_system_proxy(PROXY_IP, 8080));
    EXPECT_FALSE(engine().disable_system_proxy());
    const auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].rfind("Error setting system proxy: ", 0), 0u);
    EXPECT_NE(m[0].find("org.kavri.test.not.installed"), std::string::npos);
    EXPECT_EQ(m[1].rfind("Error disabling system proxy: ", 0), 0u);
    EXPECT_EQ(events_.count("system_proxy_set_error"), 1u);
    EXPECT_EQ(events_.count("system_proxy_disable_error"), 1u);
    EXPECT_EQ(events_.count("$exception") + events_.count("exception"), 2u);
}
