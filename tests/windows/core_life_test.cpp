// A core's life on Windows as the engine sees it: a start counts only once
// the core itself listens on its HTTP inbound (not when it exits first, not
// when another program holds the port), and its exit while it runs is
// noticed through the wait on its process handle and reported when nobody
// asked for it. The stand-in core is the test child in its core mode, a real
// process; the system proxy goes to a private per-user key.
// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>

#include "backend/xray_backend.h"
#include "platform/internet_settings.h"
#include "platform/port_probe.h"
#include "platform/privileges.h"
#include "platform/process_table.h"
#include "support/core_exit_reports.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kavri;
using namespace std::chrono_literals;
using kavri::wintest::LogLines;
using kavri::wintest::PrivateUserHive;
using kavri::wintest::ScratchFolder;

namespace {

constexpr auto kWait = 60s;  // a ceiling only a broken watch reaches
const wchar_t* const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::string kLink = "vless://win-life-id@h:443?sni=s.example&pbk=k&sid=01";
const Json kServer = {{"name", "Local"}, {"ip_address", "127.0.0.1"}};

using ScopedEnv = kavri::wintest::ScopedEnvironment;

// The proxy switch's value in the private key: "(none)" when never written.
std::string proxy_enable(HKEY root) {
    DWORD value = 0, size = sizeof value, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "(no key)";
    const LONG rc = RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "(none)";
    return type == REG_DWORD ? std::to_string(value) : "(not REG_DWORD)";
}

// A listening socket of this test process: another program than the core.
class PortThief {
public:
    explicit PortThief(int port) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(socket_, 8) == 0;
    }
    ~PortThief() { closesocket(socket_); }
    bool ok() const { return ok_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool ok_ = false;
};

}  // namespace

class WindowsCoreLife : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(hive_.root(), kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        make_engine(std::chrono::milliseconds(kWait));
    }
    void TearDown() override {
        if (engine_) engine_->stop_xray();
        engine_.reset();
    }

    // `bound`: how long a start waits for the core to listen.
    void make_engine(std::chrono::milliseconds bound) {
        EngineFacilities f;
        f.internet_settings = platform::system_internet_settings();
        f.process_table = platform::system_process_table();
        f.privileges = platform::system_privileges();
        f.core_ready_bound = bound;
        const auto core = scratch_.path() / "stand-in-core.exe";
        if (!std::filesystem::exists(core)) std::filesystem::copy_file(kavri::wintest::test_child_program(), core);
        f.core_path = core.u8string();
        engine_ = std::make_unique<XrayBackend>(std::move(f));
        engine_->set_log_callback([this](const std::string& line) { lines_.add(line); });
        engine_->set_core_exit_callback([reports = reports_](const CoreExit& exit) { reports->add(exit); });
    }

    XrayBackend& engine() { return *engine_; }

    // Builds a configuration and runs its core in proxy mode, the core
    // listening on the configuration's HTTP port. Nothing holds the chosen
    // port until the core binds it, so another suite's socket may take it
    // first: the core then exits with its complaint and we go again. Under
    // Wine that socket even passes for the core's listener (Wine's TCP table
    // names no owners): the start "succeeds" with a core that then ends
    // instead of saying it listens; that run is undone and we go again too.
    // Each run starts with no lines, no reports and the proxy never written.
    std::string start() {
        const std::string refused = "Xray Error: Failed to start: can't listen";
        std::string result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const auto config = engine().generate_xray_config_from_server(kServer, kLink);
            if (!config) return "no configuration";
            port_ = engine().current_http_port().value_or(0);
            ScopedEnv listening("KAVRI_CORE_LISTEN_PORT", std::to_string(port_));
            lines_.clear();
            reports_->clear();
            forget_proxy();
            result = engine().run(*config, "proxy");
            if (result == "failed_to_start") {
                if (lines_.count_starting_with(refused) == 0) return result;
                continue;
            }
            lines_.wait_until([&] {
                return lines_.count_starting_with("Xray: Xray ") > 0 || lines_.count_starting_with("Xray process ") > 0;
            });
            if (lines_.count_starting_with("Xray: Xray ") > 0) return result;
            engine().stop_xray();
        }
        return result;
    }

    void forget_proxy() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(hive_.root(), kInternetSettings, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, L"ProxyEnable");
        RegDeleteValueW(key, L"ProxyServer");
        RegCloseKey(key);
    }

    // The pid the listening stand-in core gave in its "started" line.
    long started_core_pid() {
        const std::string line = lines_.wait_for("Xray: Xray ", kWait);
        return line.empty() ? 0 : std::stol(line.substr(std::string("Xray: Xray ").size()));
    }

    // The watcher's last line for `pid`: whatever it reported, it has.
    bool dealt_with(long pid) { return !lines_.wait_for("Xray process " + std::to_string(pid) + " ended: ").empty(); }

    PrivateUserHive hive_;
    ScratchFolder scratch_;
    LogLines lines_;
    std::shared_ptr<kavri::test::CoreExitReports> reports_ = std::make_shared<kavri::test::CoreExitReports>();
    std::unique_ptr<XrayBackend> engine_;
    int port_ = 0;
};

// ------------------------------------------------------------- start-up

TEST_F(WindowsCoreLife, ACoreThatListensIsStartedAndTheProxyNamesAPortThatAccepts) {
    ASSERT_EQ(start(), "xray_started_proxy");
    // Ready means ready: the port the proxy names takes connections now.
    EXPECT_TRUE(platform::loopback_accepts(port_));
    EXPECT_TRUE(engine().is_running());
    EXPECT_EQ(proxy_enable(hive_.root()), "1");
    EXPECT_FALSE(lines_.wait_for("System proxy set to 127.0.0.1:" + std::to_string(port_)).empty());
}

TEST_F(WindowsCoreLife, ACoreThatExitsFirstIsAFailedStartAndTheProxyIsNeverTouched) {
    ScopedEnv refuse("KAVRI_CORE_EXIT_AT_ONCE", "Failed to start: main: failed to load config");
    EXPECT_EQ(start(), "failed_to_start");
    // Its complaint arrived before the start returned.
    EXPECT_EQ(lines_.count_starting_with("Xray Error: Failed to start: main: failed to load config"), 1u);
    EXPECT_EQ(lines_.count_starting_with("Xray exited during start-up: exit code 1"), 1u);
    EXPECT_EQ(proxy_enable(hive_.root()), "(none)");
    EXPECT_FALSE(engine().is_running());
    EXPECT_TRUE(reports_->all().empty()) << "a failed start is not an exit of a running core";
}

TEST_F(WindowsCoreLife, APortAnotherProgramListensOnIsNotTheCoresReadiness) {
    // The listener rows of Wine's TCP table name no owner (see the listener
    // table tests): there the thief can't be told from the core.
    if (kavri::wintest::running_under_wine()) GTEST_SKIP() << "Wine's TCP table names no listener's owner";
    make_engine(std::chrono::milliseconds(500));  // the bound has to run out here
    const auto config = engine().generate_xray_config_from_server(kServer, kLink);
    ASSERT_TRUE(config);
    const int port = *engine().current_http_port();
    PortThief thief(port);  // takes the port after the choice; the core stays silent
    ASSERT_TRUE(thief.ok());
    ASSERT_TRUE(platform::loopback_accepts(port));

    EXPECT_EQ(engine().run(*config, "proxy"), "failed_to_start");

    EXPECT_EQ(lines_.count_starting_with("Xray's HTTP port " + std::to_string(port) + " is held by another program"),
              1u);
    EXPECT_EQ(proxy_enable(hive_.root()), "(none)");
    EXPECT_EQ(lines_.count_starting_with("System proxy set to"), 0u);
    EXPECT_FALSE(engine().is_running()) << "the core that never got its port was left running";
    EXPECT_TRUE(reports_->all().empty());
}

// ---------------------------------------------------------- while it runs

TEST_F(WindowsCoreLife, ACoreEndedFromOutsideIsNoticedAndReportedWithItsExitCode) {
    ASSERT_EQ(start(), "xray_started_proxy");
    const long pid = started_core_pid();
    ASSERT_GT(pid, 0);
    HANDLE core = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_TRUE(core);
    ASSERT_TRUE(TerminateProcess(core, 137));  // as the task manager would
    CloseHandle(core);

    ASSERT_TRUE(reports_->wait_for_one()) << "the exit was never noticed";
    const auto reports = reports_->all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].pid, pid);
    EXPECT_EQ(reports[0].exit_code, 137);
    EXPECT_FALSE(reports[0].signal.has_value());
    EXPECT_TRUE(engine().is_current_core(reports[0]));
    EXPECT_EQ(lines_.count_starting_with("Xray exited unexpectedly: exit code 137"), 1u);
    EXPECT_FALSE(engine().is_running());
}

TEST_F(WindowsCoreLife, ACoreThatExitsOnItsOwnIsReportedWithItsStatus) {
    const auto told = scratch_.path() / "exit-now";
    ScopedEnv when("KAVRI_CORE_EXIT_WHEN", told.u8string());
    ScopedEnv code("KAVRI_CORE_EXIT_CODE", "7");
    ASSERT_EQ(start(), "xray_started_proxy");
    std::ofstream(told).put('x');

    ASSERT_TRUE(reports_->wait_for_one());
    const auto reports = reports_->all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].exit_code, 7);
    EXPECT_EQ(lines_.count_starting_with("Xray exited unexpectedly: exit code 7"), 1u);
}

TEST_F(WindowsCoreLife, AStopOfOursIsNoUnexpectedExit) {
    ASSERT_EQ(start(), "xray_started_proxy");
    const long pid = started_core_pid();
    ASSERT_GT(pid, 0);
    CoreExit as_report;
    as_report.pid = pid;
    as_report.generation = 1;

    ASSERT_TRUE(engine().stop_xray());

    ASSERT_TRUE(dealt_with(pid));
    EXPECT_TRUE(reports_->all().empty());
    EXPECT_EQ(lines_.count_starting_with("Xray exited unexpectedly"), 0u);
    EXPECT_FALSE(engine().is_current_core(as_report));
    // Absent before the switch: back as 0, no proxy.
    EXPECT_EQ(proxy_enable(hive_.root()), "0") << "not put back as it was before the switch";
}
