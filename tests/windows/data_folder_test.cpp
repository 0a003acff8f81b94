// The per-user data folder in a profile whose name has Cyrillic letters: the
// session boots the prefix as the user "Иван" (wine_session.sh), as many of
// the client's users are named. Every file the client keeps there is written
// and read back at the name a Windows user finds it under.
#include "analytics/analytics.h"
#include "analytics/identifier.h"
#include "backend/proxy_record.h"
#include "backend/xray_backend.h"
#include "common/paths.h"
#include "common/settings.h"
#include "account/session_store.h"
#include "platform/child_process.h"
#include "platform/instance_lock.h"
#include "platform/internet_settings.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <optional>
#include <set>
#include <string>

using namespace kavri;
using kavri::platform::win::narrow;
using kavri::wintest::ScopedEnvironment;
using kavri::wintest::ScratchFolder;

namespace {

// Where the profile's roaming folder is, written out by hand.
const std::wstring kRoaming = L"C:\\users\\\u0418\u0432\u0430\u043d\\AppData\\Roaming";
const std::wstring kDataFolder = kRoaming + L"\\KAVRIVPN";

std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

// Windows names are compared without letter case.
bool same_path(const std::filesystem::path& a, const std::wstring& b) { return lower(a.wstring()) == lower(b); }

// The names in a folder, listed with the wide API.
std::set<std::wstring> names_in(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

// The real data folder of the prefix's user, empty before and after.
class ProfileDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(kDataFolder, ec);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(kDataFolder, ec);
    }
};

}  // namespace

// The narrow environment holds the name in the ANSI code page, which has no
// Cyrillic letters here: what the folder must not be built from.
TEST(DataFolderFixture, TheNarrowEnvironmentCantHoldTheProfileName) {
    const char* narrow_appdata = std::getenv("APPDATA");
    ASSERT_NE(narrow_appdata, nullptr);
    EXPECT_NE(std::string(narrow_appdata), narrow(kRoaming)) << "the prefix's profile name is plain ASCII: "
                                                             << narrow_appdata;
}

TEST(DataFolder, IsTheProfilesRoamingFolderWithItsLettersWhole) {
    const struct {
        const char* what;
        bool appdata_set;
    } cases[] = {{"APPDATA as the system set it", true}, {"no APPDATA: the known folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnvironment> unset;
        if (!c.appdata_set) unset.emplace("APPDATA", std::nullopt);
        const std::filesystem::path folder = user_data_dir();
        EXPECT_TRUE(same_path(folder, kDataFolder)) << folder.u8string();
        EXPECT_EQ(lower(folder.wstring()).find(L'?'), std::wstring::npos);
    }
}

TEST(DataFolder, AnAppdataSetForTheProgramIsHonoured) {
    ScratchFolder scratch;
    const std::filesystem::path elsewhere = scratch.path() / L"\u0414\u0430\u043d\u043d\u044b\u0435";  // "Данные"
    ScopedEnvironment appdata("APPDATA", elsewhere.u8string());
    EXPECT_EQ(user_data_dir(), elsewhere / L"KAVRIVPN");
}

// The session, the installation identifier, the record of a switched-on
// proxy and the instance lock: each where the client's code puts it, found
// there by name with the wide API, and read back.
TEST_F(ProfileDataFolder, EveryFileOfTheClientIsWrittenThereAndReadBack) {
    account::StoredSession session;
    session.token = "token-\u0442\u043e\u043a\u0435\u043d";
    session.user_data = Json{{"email", "ivan@kavrivpn.local"}};
    session.is_logged_in = true;
    const account::SessionStore store;
    EXPECT_TRUE(same_path(store.path(), kDataFolder + L"\\session.pkl")) << store.path().u8string();
    ASSERT_NO_THROW(store.save(session));

    Settings no_sending;
    analytics::setup_facility(no_sending);
    const std::string id = analytics::posthog_user_id();
    ASSERT_TRUE(analytics::is_valid_identifier(id)) << id;

    const EngineFacilities facilities = EngineFacilities::system_defaults();
    EXPECT_TRUE(same_path(facilities.proxy_record, kDataFolder + L"\\system_proxy.json"))
        << facilities.proxy_record.u8string();
    ProxyRecord record(facilities.proxy_record);
    std::string error;
    ASSERT_TRUE(record.write("127.0.0.1:18640", {}, error)) << error;

    platform::InstanceLock lock(user_data_dir() / L"instance.lock");
    ASSERT_EQ(lock.try_lock(), platform::InstanceLock::Outcome::Held) << lock.error();

    EXPECT_EQ(names_in(kDataFolder),
              (std::set<std::wstring>{L"session.pkl", L"posthog.txt", L"system_proxy.json", L"instance.lock"}));
    EXPECT_EQ(names_in(kRoaming).count(L"KAVRIVPN"), 1u);

    const auto loaded = account::SessionStore().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->token, session.token);
    EXPECT_EQ(loaded->user_data, session.user_data);
    EXPECT_EQ(analytics::get_posthog_user_id(std::filesystem::path(kDataFolder) / L"posthog.txt"), id);
    std::ifstream stored(std::filesystem::path(kDataFolder) / L"system_proxy.json", std::ios::binary);
    const Json recorded = Json::parse(std::string(std::istreambuf_iterator<char>(stored), {}));
    EXPECT_EQ(recorded["proxy_server"], "127.0.0.1:18640");
    analytics::shutdown();
}

// A settings file named through KAVRIVPN_CONFIG and values from the
// environment arrive as the UTF-8 text they are.
TEST(Settings, AFileAndValuesWithCyrillicLettersAreRead) {
    ScratchFolder scratch;
    const std::filesystem::path ini = scratch.path() / L"\u043d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438.ini";
    std::ofstream(ini, std::ios::binary) << "[service]\nbase_url = http://127.0.0.1:18641/\n";
    ScopedEnvironment config("KAVRIVPN_CONFIG", ini.u8string());
    ScopedEnvironment email("KAVRIVPN_SUPPORT_EMAIL", std::string("поддержка@kavrivpn.local"));
    const Settings settings = Settings::load();
    EXPECT_EQ(settings.source_file, ini);
    EXPECT_EQ(settings.base_url, "http://127.0.0.1:18641");
    EXPECT_EQ(settings.support_email, "поддержка@kavrivpn.local");
}

// A client installed in a folder with Cyrillic letters finds the guard
// beside it.
TEST(InstalledFolder, TheGuardBesideTheProgramIsFound) {
    ScratchFolder scratch;
    const std::filesystem::path installed = scratch.path() / L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b";
    std::filesystem::create_directories(installed);
    std::filesystem::copy_file(kavri::wintest::own_folder() / L"kavri_paths_probe.exe", installed / L"kavri_paths_probe.exe");
    std::ofstream(installed / L"kavrivpn-guard.exe", std::ios::binary) << "stands in for the guard";

    auto probe = platform::ChildProcess::start(installed / L"kavri_paths_probe.exe", {});
    probe->close_input();
    auto out = probe->take_output();
    std::string line;
    ASSERT_TRUE(out->read_line(line));
    EXPECT_EQ(line, "guard " + (installed / L"kavrivpn-guard.exe").u8string());
    EXPECT_TRUE(probe->wait_for_exit(std::chrono::seconds(60)));
}
