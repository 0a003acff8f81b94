// The engine on Windows: its system proxy switch, its core runner and its
// stray-core sweep against the real registry, processes and pipes.
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "platform/internet_settings.h"
#include "platform/privileges.h"
#include "platform/process_table.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kavri;
using namespace std::chrono_literals;
using kavri::wintest::LogLines;
using kavri::wintest::PrivateUserHive;
using kavri::wintest::ScratchFolder;

namespace {

// The longest a test waits for one child process to end.
constexpr auto kExitWait = 60s;
const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::string kLink = "vless://win-engine-id@h:443?sni=s.example&pbk=k&sid=01";
const Json kServer = {{"name", "Local"}, {"ip_address", "127.0.0.1"}};

// Gives each test an engine on the real registry, process table and privileges. Tests that switch
// the proxy or stop a core first put a PrivateUserHive in place, so the user's own proxy settings
// stay untouched. The engine's callback writes into lines_, so lines_ has to outlive engine_;
// declaring engine_ last keeps that order too.
class WindowsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        make_engine({});
        // The sweep writes plain diagnostic lines, not engine log lines.
        set_line_sink([this](std::string_view line) { plain_.add(std::string(line)); });
    }
    // `core_path` empty: XRAY_PATH.
    void make_engine(std::string core_path) {
        // Can be called again within a test: the new engine replaces the one from SetUp. The log
        // callback belongs to the engine object, so it is set anew each time.
        EngineFacilities f;
        f.internet_settings = platform::system_internet_settings();
        f.process_table = platform::system_process_table();
        f.privileges = platform::system_privileges();
        f.core_path = std::move(core_path);
        engine_ = std::make_unique<XrayBackend>(std::move(f));
        engine_->set_log_callback([this](const std::string& line) { lines_.add(line); });
    }
    void TearDown() override {
        // The sink captures this fixture and is not owned by the engine, so it has to be taken out
        // before the fixture is gone.
        set_line_sink(nullptr);
        engine_.reset();
    }

    XrayBackend& engine() { return *engine_; }

    // A copy of the test child under `name`, for the core or the sweep.
    std::filesystem::path child_named(const std::string& name) {
        // copy_file throws when the target exists, so a test can use each name only once.
        const auto path = scratch_.path() / name;
        std::filesystem::copy_file(kavri::wintest::test_child_program(), path);
        return path;
    }

    ScratchFolder scratch_;
    LogLines lines_;  // engine log lines
    LogLines plain_;  // plain diagnostic lines
    std::unique_ptr<XrayBackend> engine_;
};

// Reads a string value under the settings key. Failures come back as bracketed texts that no proxy
// address equals, so a failed comparison shows which step went wrong.
std::wstring read_text(HKEY root, const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"(no key)";
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return L"(no value)";
    return type == REG_SZ ? std::wstring(buffer) : L"(not REG_SZ)";
}

// Returns 0xdeadbeef for a missing key, a missing value or a wrong type. A result of 0 therefore
// means that a REG_DWORD of 0 is really stored, not that nothing was found.
DWORD read_dword(HKEY root, const wchar_t* name) {
    DWORD value = 0xdeadbeef, size = sizeof value, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0xdeadbeef;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? value : 0xdeadbeef;
}


}  // namespace

TEST_F(WindowsEngine, TheSystemProxyPointsAtThePortOfTheLatestConfiguration) {
    PrivateUserHive hive;
    HKEY key = nullptr;
    // The private hive starts without this key, and the switch fails when it can't open it.
    ASSERT_EQ(RegCreateKeyExW(hive.root(), kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, kLink));
    ASSERT_TRUE(engine().current_http_port());
    const int port = *engine().current_http_port();
    // The port passed here is 1, yet the registry must show the port chosen by
    // generate_xray_config_from_server: the latest configuration wins over the argument.
    EXPECT_TRUE(engine().set_system_proxy(PROXY_IP, 1));
    EXPECT_EQ(read_dword(hive.root(), L"ProxyEnable"), 1u);
    EXPECT_EQ(read_text(hive.root(), L"ProxyServer"), L"127.0.0.1:" + std::to_wstring(port));

    // Back as they were before the switch: no proxy (an absent ProxyEnable
    // comes back as 0) and no server.
    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(read_dword(hive.root(), L"ProxyEnable"), 0u);
    EXPECT_EQ(read_text(hive.root(), L"ProxyServer"), L"(no value)");
    const auto lines = lines_.all();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "System proxy set to 127.0.0.1:" + std::to_string(port)),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "System proxy disabled"), lines.end());
}

TEST_F(WindowsEngine, WithoutTheSettingsKeyTheSwitchFailsAndSaysSo) {
    PrivateUserHive hive;  // empty: no Internet Settings key
    ASSERT_TRUE(engine().generate_xray_config_from_server(kServer, kLink));  // chooses the port
    EXPECT_FALSE(engine().set_system_proxy(PROXY_IP, 8080));
    // Nothing was switched on: nothing to switch off.
    EXPECT_TRUE(engine().disable_system_proxy());
    const auto lines = lines_.all();
    // One line for both calls: the failed switch logs its error, and the switch-off after it logs
    // nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error setting system proxy: RegOpenKeyExW", 0), 0u) << lines[0];
    HKEY key = nullptr;
    // The failed switch must not have created the key either.
    EXPECT_EQ(RegOpenKeyExW(hive.root(), kInternetSettings, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(WindowsEngine, TheCoreGetsItsConfigurationAndItsLinesAreRelayedUntilStopped) {
    PrivateUserHive hive;  // the stop switches the proxy off: not in the real key
    make_engine(child_named("xray.exe").u8string());
    const auto config = engine().generate_xray_config_from_server(kServer, kLink);
    ASSERT_TRUE(config);
    ASSERT_TRUE(engine().run_xray(*config));
    EXPECT_EQ(lines_.wait_for("Xray: config "), "Xray: config " + kavri::wintest::digest_of(serialise_config(*config)));
    EXPECT_EQ(lines_.wait_for("Xray Error: "), "Xray Error: core warning: test core started");
    ASSERT_TRUE(engine().is_running());

    // Stopped here rather than left to TearDown, because the test's local hive is destroyed before
    // TearDown runs.
    EXPECT_TRUE(engine().stop_xray());
    EXPECT_FALSE(engine().is_running());
    const auto lines = lines_.all();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Xray stopped"), lines.end());
}

TEST_F(WindowsEngine, TheSweepEndsEveryProcessNamedXrayInAnyCaseAndNoOther) {
    // The first two names contain "xray" once case is ignored. In the decoy a hyphen splits the
    // word, and the last name lacks it altogether, so both must survive.
    auto upper = kavri::wintest::start_waiting_child(child_named("kavri-XRAY-core.exe"));
    auto mixed = kavri::wintest::start_waiting_child(child_named("xRay_second.exe"));
    auto decoy = kavri::wintest::start_waiting_child(child_named("kavri-x-ray-decoy.exe"));
    auto other = kavri::wintest::start_waiting_child(child_named("kavri-core.exe"));

    engine().kill_existing_xray_processes();

    EXPECT_TRUE(upper->wait_for_exit(kExitWait));
    EXPECT_TRUE(mixed->wait_for_exit(kExitWait));
    EXPECT_FALSE(decoy->has_exited());
    EXPECT_FALSE(other->has_exited());
    auto lines = plain_.all();
    // The order in which the sweep meets the processes isn't fixed, so both lists are sorted as
    // text: pid 1000 comes before pid 964. Comparing whole lists also catches a surplus line, such
    // as one for the decoy.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected{"Killed existing Xray processes",
                                      "Killing existing Xray process: " + std::to_string(upper->pid()),
                                      "Killing existing Xray process: " + std::to_string(mixed->pid())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);

    // With none left the sweep finds nothing.
    engine().kill_existing_xray_processes();
    // Three lines from the first sweep, two pids and the summary, plus one from this sweep.
    ASSERT_EQ(plain_.all().size(), 4u);
    EXPECT_EQ(plain_.all().back(), "No existing Xray processes found");
    // The sweep spared these two, so the test ends them itself. They run from copies in the
    // scratch folder, and Windows won't delete the program file of a running process.
    decoy->force_termination();
    other->force_termination();
    EXPECT_TRUE(decoy->wait_for_exit(kExitWait));
    EXPECT_TRUE(other->wait_for_exit(kExitWait));
}
