#include "common/settings.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

using kavri::Settings;

namespace {

std::filesystem::path write_temp_ini(const std::string& text) {
    auto path = std::filesystem::temp_directory_path() /
                ("kavri-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
    std::ofstream(path) << text;
    return path;
}

Settings::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(Settings, ReadsEveryKeyFromIni) {
    const auto ini = write_temp_ini(R"(; comment
[service]
base_url = https://api.example.test///
[posthog]
key = "phc_key"
host = https://ph.example.test/
[google]
client_id = cid
client_secret = csecret
auth_uri = a
token_uri = t
certs_uri = c
[flags]
service_url = f
[oauth]
icon_script_url = i
[support]
telegram_url = tg
email = e@x
)");
    const Settings s = Settings::load_from(ini, env_of({}));
    EXPECT_EQ(s.base_url, "https://api.example.test");
    EXPECT_EQ(s.posthog_key, "phc_key");
    EXPECT_EQ(s.posthog_host, "https://ph.example.test");
    EXPECT_EQ(s.google_client_id, "cid");
    EXPECT_EQ(s.google_client_secret, "csecret");
    EXPECT_EQ(s.google_auth_uri, "a");
    EXPECT_EQ(s.google_token_uri, "t");
    EXPECT_EQ(s.google_certs_uri, "c");
    EXPECT_EQ(s.flag_service_url, "f");
    EXPECT_EQ(s.icon_script_url, "i");
    EXPECT_EQ(s.support_telegram_url, "tg");
    EXPECT_EQ(s.support_email, "e@x");
    EXPECT_EQ(s.source_file, ini);
    std::filesystem::remove(ini);
}

TEST(Settings, EnvironmentOverridesIniAndMissingFileIsEmpty) {
    const auto ini = write_temp_ini("[service]\nbase_url = http://from-ini\n[posthog]\nkey = k\n");
    const Settings s = Settings::load_from(ini, env_of({{"KAVRIVPN_BASE_URL", "http://127.0.0.1:1/"},
                                                        {"KAVRIVPN_POSTHOG_KEY", ""}}));
    EXPECT_EQ(s.base_url, "http://127.0.0.1:1");
    EXPECT_EQ(s.posthog_key, "");  // an empty override still overrides: it turns sending off
    std::filesystem::remove(ini);

    const Settings none = Settings::load_from("/nonexistent/kavrivpn.ini", env_of({}));
    EXPECT_TRUE(none.base_url.empty());
    EXPECT_TRUE(none.source_file.empty());
}

namespace {

// A settings file name can hold anything: a FIFO is never waited on and a
// huge file is not read; both count as no settings file.
TEST(Settings, AFifoOrAHugeFileIsNoSettingsFile) {
    const auto fifo = std::filesystem::temp_directory_path() / ("kavri-settings-fifo-" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(fifo);
    ASSERT_TRUE(kavri::testing::make_fifo(fifo));
    Settings from_fifo;
    EXPECT_TRUE(kavri::testing::finishes_without_waiting_on(fifo, [&] { from_fifo = Settings::load_from(fifo, nullptr); }));
    EXPECT_TRUE(from_fifo.base_url.empty());
    EXPECT_TRUE(from_fifo.source_file.empty());
    std::filesystem::remove(fifo);

    const auto huge = write_temp_ini("[service]\nbase_url = http://127.0.0.1:1\n" + std::string(2 << 20, '#'));
    const Settings from_huge = Settings::load_from(huge, nullptr);
    EXPECT_TRUE(from_huge.base_url.empty());
    EXPECT_TRUE(from_huge.source_file.empty());
    std::filesystem::remove(huge);
}

}  // namespace
