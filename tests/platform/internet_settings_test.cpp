/*
 * Writes GNOME's proxy settings through a key from open_for_write and reads them back with the
 * gsettings helper, so the check does not lean on the code that wrote. The stored settings outlast
 * a test, so a test that expects host or port to stay put first writes its own values. Keys are
 * gone before the read-back.
 */
#include "platform/internet_settings.h"
#include "platform/platform_error.h"
#include "support/gsettings_readback.h"

#include <gtest/gtest.h>

using namespace kavri::platform;
using kavri::test::gsettings_get;

namespace {
const std::string kProxy = "org.gnome.system.proxy";
}

TEST(GnomeProxySettings, SwitchingOnWritesManualModeAndBothHostPortPairs) {
    {
        auto key = system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8123);
    }
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'manual'");
    for (const char* child : {".http", ".https"}) {
        EXPECT_EQ(gsettings_get(kProxy + child, "host"), "'127.0.0.1'") << child;
        // Values come back as GVariant text: the host string keeps its single quotes, the integer
        // port has none.
        EXPECT_EQ(gsettings_get(kProxy + child, "port"), "8123") << child;
    }
}

TEST(GnomeProxySettings, SwitchingOffLeavesHostAndPortAsTheyWere) {
    {
        auto key = system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server("127.0.0.1", 8099);
    }
    // The temporary key lives only to the end of this statement.
    system_internet_settings()->open_for_write()->set_proxy_enable(false);
    EXPECT_EQ(gsettings_get(kProxy, "mode"), "'none'");
    EXPECT_EQ(gsettings_get(kProxy + ".http", "host"), "'127.0.0.1'");
    EXPECT_EQ(gsettings_get(kProxy + ".http", "port"), "8099");
}

TEST(GnomeProxySettings, MissingSchemaIsTheCantOpenFailureNotAnAbort) {
    auto settings = gnome_proxy_settings("org.kavri.test.not.installed");
    try {
        settings->open_for_write();
        FAIL() << "opened a schema that isn't installed";
    } catch (const PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("org.kavri.test.not.installed"), std::string::npos);
    }
}

TEST(GnomeProxySettings, PortOutOfRangeIsRefusedAndWritesNothing) {
    {
        auto key = system_internet_settings()->open_for_write();
        key->set_proxy_server("127.0.0.1", 8077);
    }
    auto key = system_internet_settings()->open_for_write();
    for (int port : {-1, 65536, 70000}) EXPECT_THROW(key->set_proxy_server("127.0.0.2", port), PlatformError) << port;
    key.reset();
    EXPECT_EQ(gsettings_get(kProxy + ".http", "host"), "'127.0.0.1'");
    EXPECT_EQ(gsettings_get(kProxy + ".http", "port"), "8077");
}

