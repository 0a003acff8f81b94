#include "engine_fixture.h"
#include "platform/privileges.h"
#include "support/gsettings_readback.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kavri;
using namespace kavri::test;
using namespace std::chrono_literals;

namespace {

// Every configuration in these tests is made from this link, by way of built_config.
const std::string kLink = "vless://runner-id@h:443?sni=s.example&pbk=k&sid=01";

// A local origin server for traffic through the core's HTTP inbound.
class OriginServer {
public:
    // Returns only when the server is running, so a client can connect at once, and so that stop()
    // in the destructor finds a running server; otherwise join() could wait for ever.
    OriginServer() {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello through the core", "text/plain");
        });
        // Bound here and not on the thread: port_ is then written before the thread exists and can
        // be read without a lock. The system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~OriginServer() {
        // stop() makes listen_after_bind return, and only then can join() finish. The thread uses
        // server_, so it has to be over before the members are destroyed.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Sends `request` to 127.0.0.1:`port` and returns everything that comes back.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        // A failed connect comes back as text, so a caller's check on how the reply begins fails
        // like that of any other wrong answer.
        return "<connect failed>";
    }
    // The limit holds for each recv, not for the whole exchange: a peer that is silent for 5
    // seconds ends the loop, and what came before is still returned.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Grows until recv gives 0 (the peer closed) or -1 (time-out or error). Both end the loop
    // alike, so callers judge by the text alone.
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

// Administrator rights as a test wants them; records the relaunch asked for.
class ScriptedPrivileges final : public platform::Privileges {
public:
    ScriptedPrivileges(bool admin, bool launch) : admin_(admin), launch_(launch) {}
    bool is_admin() override { return admin_; }
    // Launches nothing. It keeps the arguments for the test to read and gives the scripted answer:
    // true for an accepted elevation, false for a refused one.
    bool launch_elevated(const std::string& program, const std::vector<std::string>& command_line) override {
        launched_program = program;
        launched_command_line = command_line;
        return launch_;
    }
    std::string launched_program;
    std::vector<std::string> launched_command_line;

private:
    bool admin_, launch_;
};

}  // namespace

class CoreRunner : public StagedEngineTest {
protected:
    // A failed generation is recorded as a test failure, but the test goes on with an empty
    // object, since value_or doesn't throw as value() would. start_core calls this anew for each
    // attempt, so a retry doesn't reuse the configuration that just failed.
    Json built_config() {
        auto doc = engine().generate_xray_config_from_server(kLoopbackServer, kLink);
        EXPECT_TRUE(doc.has_value());
        return doc.value_or(Json::object());
    }

    // Builds and runs until the core listens. Nothing holds the chosen port
    // until the core binds it, so a core of a test running at the same time
    // may take it first; this core then says so and exits, the start fails,
    // and we go again.
    long start_core(const std::string& mode, const std::string& expected_result = "xray_started_proxy") {
        // Gives the index in log_ of the core's "started" line, or -1. Callers compare with 0 and
        // may use the index to ask about that very line.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The log isn't cleared between attempts, so the search has to begin behind what is
            // already there. With 12 lines in the log it starts at index 12, and an old "can't
            // listen" is not taken for this core's.
            const size_t seen = log_->lines().size();
            const std::string result = engine().run(built_config(), mode);
            // A lost port may show up as another result, so that alone is no failure once the log
            // has a "can't listen" line. ADD_FAILURE doesn't return: the wait below still runs.
            if (result != expected_result && log_->count_containing("] Xray Error: Failed to start: can't listen") == 0)
                ADD_FAILURE() << "run gave " << result;
            // Each attempt has 15 seconds, looked at every 5 ms. Running out of time gives -1 at
            // once; only a "can't listen" line leads to another attempt.
            for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
                const auto lines = log_->lines();
                for (size_t i = seen; i < lines.size(); ++i) {
                    // Both parts are needed: "] Xray: " marks ordinary output of the core, and
                    // "started" picks the line. Error output is logged as "] Xray Error: " and
                    // can't match the first part.
                    if (lines[i].find("] Xray: ") != std::string::npos && lines[i].find("started") != std::string::npos)
                        return static_cast<long>(i);
                    // The goto leaves the line loop and the deadline loop together; a break would
                    // leave only the inner one and go on waiting for a core that has already given
                    // up.
                    if (lines[i].find("] Xray Error: Failed to start: can't listen") != std::string::npos)
                        goto again;
                }
                std::this_thread::sleep_for(5ms);
            }
            return -1;
        // Before C++23 a label can't stand directly before a closing brace, hence the empty
        // statement.
        again:;
        }
        // Reached only when all ten attempts lost their port.
        return -1;
    }

};

TEST_F(CoreRunner, ProxyModeRunsTheCoreRelaysItsOutputAndPointsTheSystemProxyAtIt) {
    OriginServer origin;
    const long started = start_core("proxy");
    ASSERT_GE(started, 0) << "no line from the core";
    const int port = *engine().current_http_port();
    EXPECT_NE(log_->thread_of(started), std::this_thread::get_id()) << "core output must come from a reader thread";
    EXPECT_TRUE(engine().is_running());

    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'manual'");
    for (const char* child : {".http", ".https"}) {
        EXPECT_EQ(gsettings_get(kProxySchema + child, "host"), "'127.0.0.1'");
        EXPECT_EQ(gsettings_get(kProxySchema + child, "port"), std::to_string(port));
    }

    // Traffic really flows through the port the system proxy names.
    httplib::Client client("127.0.0.1", origin.port());
    client.set_proxy("127.0.0.1", port);
    client.set_connection_timeout(5);
    const auto res = client.Get("/hello");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello through the core");

    const std::string tunnel = raw_exchange(
        port, "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                  "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(tunnel.rfind("HTTP/1.1 200", 0), 0u) << tunnel;
    EXPECT_NE(tunnel.find("hello through the core"), std::string::npos) << tunnel;
    // Nothing leaves loopback: other destinations are refused before any connect.
    EXPECT_EQ(raw_exchange(port, "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 403", 0), 0u);

    EXPECT_TRUE(engine().stop_xray());
    EXPECT_FALSE(engine().is_running());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'none'");
    EXPECT_EQ(gsettings_get(kProxySchema + ".http", "port"), std::to_string(port));
    const auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "System proxy set to 127.0.0.1:" + std::to_string(port)), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "Xray stopped"), m.end());
    for (const auto& line : log_->lines()) EXPECT_TRUE(has_clock_prefix(line)) << line;

    EXPECT_FALSE(events_.wait_first("xray_output_started").is_null());
    EXPECT_EQ(events_.last("xray_started_proxy"), (Json{{"mode", "proxy"}, {"http_port", port}}));
    EXPECT_EQ(events_.last("system_proxy_set")["proxy_value"], "127.0.0.1:" + std::to_string(port));
    EXPECT_GE(events_.count("xray_terminated"), 1u);
    EXPECT_GE(events_.count("xray_stop_completed"), 1u);
}

TEST_F(CoreRunner, RejectedConfigurationIsAFailedStartAndItsComplaintsArrive) {
    // "auto" is neither what switching on writes ('manual') nor what switching off writes
    // ('none'), so a write of either kind would show.
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    Json config = built_config();
    // The core itself refuses a configuration without this part, so the process does start and
    // then ends with a complaint.
    config.erase("routing");
    EXPECT_EQ(engine().run(config, "proxy"), "failed_to_start");
    // Relayed before the start gives its answer.
    EXPECT_EQ(log_->count_containing("] Xray Error: Failed to start: configuration has no \"routing\""), 1u);
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
    EXPECT_EQ(events_.wait_first("xray_stderr_error")["error_message"], "Failed to start: configuration has no \"routing\"");
    EXPECT_EQ(events_.first("xray_start_failed")["mode"], "proxy");
    EXPECT_EQ(events_.count("system_proxy_set"), 0u);
    EXPECT_EQ(events_.count("xray_output_started"), 0u);
}

TEST_F(CoreRunner, NoExecutableAtTheCorePathFailsAndLeavesTheProxyAlone) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    EngineFacilities f = facilities();
    f.core_path = "../../core/linux/no-such-xray";
    make_engine(std::move(f));
    const Json config = built_config();
    EXPECT_EQ(engine().run(config, "proxy"), "failed_to_start");
    EXPECT_EQ(log_->count_containing("] Error starting Xray: "), 1u);
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
    EXPECT_EQ(events_.count("xray_process_start_error"), 1u);
    EXPECT_EQ(events_.first("xray_start_failed")["mode"], "proxy");
    EXPECT_EQ(events_.count("xray_started_proxy"), 0u);
    EXPECT_EQ(events_.count("system_proxy_set"), 0u);
}

TEST_F(CoreRunner, ReadersDrainBothStreamsSoAChattyCoreNeverStalls) {
    // 1 << 20 is 1,048,576 bytes, far more than a Linux pipe holds by default (64 KiB). A core
    // whose output nobody reads would block in its write and never get to "flood done".
    ScopedEnv flood("DEVCORE_FLOOD_BYTES", std::to_string(1 << 20));
    ASSERT_GE(start_core("other"), 0);
    ASSERT_GE(log_->wait_for("] Xray: flood done", 100s), 0) << "the core stalled on a full pipe";
    // 100-byte lines, a megabyte each way; stderr may still be arriving.
    EXPECT_GE(log_->count_containing("] Xray: xxxx"), 10000u);
    for (int i = 0; i < 600 && log_->count_containing("] Xray Error: xxxx") < 10485u; ++i)
        std::this_thread::sleep_for(50ms);
    // 1,048,576 / 100 is 10,485.76, so the flood makes 10,486 lines once rounded up. The exact
    // count shows that no line was lost or split on its way.
    EXPECT_EQ(log_->count_containing("] Xray Error: xxxx"), 10486u);
}

TEST_F(CoreRunner, StderrLinesAreStrippedLoggedWholeAndCutTo200CharactersInTheEvent) {
    // 1 + 298 + 1 = 300 characters. The cut to 200 keeps the E and 199 e's; the Z at the end is
    // there only if the line is whole.
    const std::string long_line = "E" + std::string(298, 'e') + "Z";
    ScopedEnv text("DEVCORE_STDERR_TEXT", "   " + long_line + "   ");
    ASSERT_GE(start_core("other"), 0);
    // The pattern ends in the E, so a line that still had its leading spaces wouldn't match.
    const long at = log_->wait_for("] Xray Error: E");
    ASSERT_GE(at, 0);
    EXPECT_EQ(message_of(log_->lines()[static_cast<size_t>(at)]), "Xray Error: " + long_line);
    bool found = false;
    // The event may come later than the log line, so the record is read again for up to 5 seconds
    // (500 pauses of 10 ms). All events are searched, as other error lines may have theirs too.
    for (int i = 0; i < 500 && !found; ++i) {
        for (const auto& e : events_.events())
            found = found || (e.name == "xray_stderr_error" && e.properties["error_message"] == long_line.substr(0, 200));
        if (!found) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(found) << "no xray_stderr_error with the first 200 characters";
}

TEST_F(CoreRunner, ModeOtherThanProxyOrTunLeavesTheSystemProxyAlone) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    // The result is the same string as for proxy mode, so only the settings tell the two apart.
    EXPECT_EQ(engine().run(built_config(), "socks"), "xray_started_proxy");
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
}

TEST_F(CoreRunner, StopWithoutAConnectionLeavesTheUsersOwnProxyAlone) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "manual"));
    EXPECT_TRUE(engine().stop_xray());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'manual'");
    EXPECT_EQ(events_.first("xray_stop_started")["xray_running"], false);
    EXPECT_EQ(events_.count("xray_stop_completed"), 1u);
    EXPECT_EQ(events_.count("xray_terminated"), 0u);
}

TEST_F(CoreRunner, StopAfterTheSweepEndedTheCoreReportsItTerminated) {
    ASSERT_GE(start_core("proxy"), 0);
    // Ends the core behind the back of the engine's own handle on it. The stop that follows finds
    // a process already gone and must still report it under its pid.
    engine().kill_existing_xray_processes();
    EXPECT_TRUE(engine().stop_xray());
    EXPECT_FALSE(engine().is_running());
    EXPECT_EQ(events_.count("xray_processes_killed"), 1u);
    const auto all = events_.events();
    // Retries may have recorded several starts and ends; the loop keeps the latest pid of each
    // kind, which belongs to the core that was swept.
    Json last_started, last_terminated;
    for (const auto& e : all) {
        if (e.name == "xray_process_started") last_started = e.properties["pid"];
        if (e.name == "xray_terminated") last_terminated = e.properties["pid"];
    }
    EXPECT_EQ(last_terminated, last_started);
}

TEST_F(CoreRunner, CoreThatIgnoresTheRequestIsForcedAfterFiveSeconds) {
    // The core stays alive after the request to end, so the stop can succeed only by force,
    // recorded as xray_killed.
    ScopedEnv ignore("DEVCORE_IGNORE_SIGTERM", "1");
    ASSERT_GE(start_core("other"), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine().stop_xray());
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 5s);
    // The five seconds are the engine's own wait; this only catches a stop
    // that waits on, with room for a loaded machine.
    EXPECT_LT(waited, 30s);
    EXPECT_FALSE(engine().is_running());
    EXPECT_EQ(events_.count("xray_killed"), 1u);
}

TEST_F(CoreRunner, ReadersNeverCallTheCallbackOfADestroyedEngine) {
    ScopedEnv flood("DEVCORE_FLOOD_BYTES", std::to_string(1 << 20));
    // Shared with the callback by value: a reader thread holding a copy of it after the engine is
    // gone would still find both objects alive, and its call would be counted.
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto late_calls = std::make_shared<std::atomic<int>>(0);
    {
        // Takes the place of the fixture's callback but still feeds log_, because start_core and
        // wait_for read the core's progress there.
        engine().set_log_callback([destroyed, late_calls, lines = log_](const std::string& l) {
            // The flag is set only after the engine's destructor has returned, so calls made while
            // it is still running don't count as late.
            if (*destroyed) ++*late_calls;
            lines->add(l);
        });
        ASSERT_GE(start_core("other"), 0);
        ASSERT_GE(log_->wait_for("] Xray: xxxx"), 0);
        engine_.reset();  // the readers are mid-flood
        *destroyed = true;
    }
    // The core is still ours to end; its readers finish on their own.
    XrayBackend sweeper(facilities());
    // The engine that started the core no longer exists, so another backend ends it through the
    // sweep, which goes by process name.
    sweeper.kill_existing_xray_processes();
    // Gives a late call time to happen before the counter is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(*late_calls, 0);
}

class TunMode : public CoreRunner {
protected:
    // `core_path` empty: the staged core, relative to the working directory.
    std::shared_ptr<ScriptedPrivileges> use_privileges(bool admin, bool launch, std::string core_path = {}) {
        auto privileges = std::make_shared<ScriptedPrivileges>(admin, launch);
        EngineFacilities f = facilities();
        f.privileges = privileges;
        f.core_path = std::move(core_path);
        f.program_arguments = {"/opt/kavrivpn/kavrivpn", "--flag", "two words"};
        make_engine(std::move(f));
        return privileges;
    }
};

// The client captures no traffic itself: TUN mode points the system proxy at
// the core as proxy mode does, and puts the user's setting back after.
TEST_F(TunMode, AsAdministratorTheCoreStartsAndTheSystemProxyCarriesTheTraffic) {
    use_privileges(true, false);
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    ASSERT_GE(start_core("tun", "xray_started_tun"), 0);
    const std::string port = std::to_string(*engine().current_http_port());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'manual'");
    EXPECT_EQ(gsettings_get(kProxySchema + ".http", "port"), port);
    const auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Sing-box not found, using Xray only for TUN"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "TUN mode: the system proxy carries the traffic to the core"), m.end());
    EXPECT_EQ(events_.first("admin_check")["is_admin"], 1);
    EXPECT_GE(events_.count("singbox_not_found"), 1u);
    EXPECT_EQ(events_.first("tun_mode_system_proxy")["http_port"], *engine().current_http_port());
    EXPECT_EQ(events_.first("xray_started_tun")["mode"], "tun");

    EXPECT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
}

TEST_F(TunMode, SingBoxProbeLooksRelativeToTheWorkingDirectory) {
    use_privileges(true, false, (stage_dir() / XRAY_PATH).string());
    const auto dir = test_root() / "tun-cwd";
    std::filesystem::create_directories(dir / "core" / "sing-box");  // a folder counts too
    // A core of another suite may take the chosen port first; this core then
    // can't listen, and the start is tried again.
    std::string result;
    for (int attempt = 0; attempt < 10 && result != "xray_started_tun"; ++attempt) {
        const Json config = built_config();
        std::filesystem::current_path(dir);
        result = engine().run(config, "tun");
        std::filesystem::current_path(stage_dir());
        if (log_->count_containing("] Xray Error: Failed to start: can't listen") == 0) break;
    }
    EXPECT_EQ(result, "xray_started_tun");
    const auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Sing-box found, starting TUN interface..."), m.end());
}

TEST_F(TunMode, AsAdministratorACoreThatCantStartFails) {
    use_privileges(true, false, "./missing-core");
    const Json config = built_config();
    EXPECT_EQ(engine().run(config, "tun"), "failed_to_start");
    EXPECT_EQ(events_.first("xray_start_failed")["mode"], "tun");
}

TEST_F(TunMode, WithoutRightsARefusedElevationIsReported) {
    auto privileges = use_privileges(false, false);
    EXPECT_EQ(engine().run(built_config(), "tun"), "Admin privileges required for TUN mode");
    EXPECT_FALSE(engine().close_event());
    EXPECT_FALSE(engine().is_running());
    EXPECT_EQ(privileges->launched_command_line,
              (std::vector<std::string>{"/opt/kavrivpn/kavrivpn", "--flag", "two words"}));
    EXPECT_EQ(events_.first("admin_restart_attempt")["success"], false);
    EXPECT_EQ(events_.count("admin_required_failed"), 1u);
}

TEST_F(TunMode, WithoutRightsAnAcceptedElevationRestartsAndKeepsThisInstance) {
    auto privileges = use_privileges(false, true);
    EXPECT_EQ(engine().run(built_config(), "tun"), "restarting_admin");
    EXPECT_TRUE(engine().close_event());
    EXPECT_FALSE(privileges->launched_program.empty());
    const auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Restarting with admin privileges for TUN mode..."), m.end());
    EXPECT_EQ(events_.first("admin_restart_triggered")["mode"], "tun");
}
