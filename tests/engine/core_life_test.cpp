// A core's life as the engine sees it: whether a start really came up
// (the HTTP inbound accepts, or the core exited first), the core's exit
// while it runs (reported when nobody asked for it, reaped at once), and the
// port pair it is given. Real devcore processes; the port tests run in a
// network namespace of their own so the fixed range is theirs alone.
#include "engine_fixture.h"
#include "platform/port_probe.h"
#include "platform/privileges.h"
#include "support/core_exit_reports.h"
#include "support/gsettings_readback.h"
#include "support/private_network.h"
#include "support/test_paths.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kavri;
using namespace kavri::test;
using namespace std::chrono_literals;

namespace {

const std::string kLink = "vless://life-id@h:443?sni=s.example&pbk=k&sid=01";

// A listening loopback socket on a fixed port, for as long as it lives.
class Listener {
public:
    explicit Listener(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // SO_REUSEADDR lets the bind succeed while an old connection still holds the port in
        // TIME_WAIT. It doesn't let two sockets listen on the same port, so a port in use still
        // fails here.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in a = address(port);
        // True only when both calls succeed. A failed bind leaves a living object that holds no
        // port, so callers check ok() before they count on the port being taken.
        ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~Listener() { ::close(fd_); }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }

    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

private:
    int fd_;
    bool ok_ = false;
};

// Leaves `port` in TIME_WAIT, as the previous connection's core does when
// it is ended while a client is connected: the side that closes first (the
// listener's side here) keeps the port in TIME_WAIT.
bool leave_in_time_wait(int port) {
    Listener server(port);
    if (!server.ok()) return false;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Listener::address(port);
    // The kernel completes the handshake from the listen backlog, so this blocking connect returns
    // before accept is called below on the same thread.
    if (::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
    const int accepted = ::accept(server.fd(), nullptr, nullptr);
    if (accepted < 0) return false;
    ::close(accepted);
    // recv returns 0 once the accepted side's FIN has arrived. Waiting for it makes the client's
    // close the second one; if the client closed first, the TIME_WAIT entry would be on its
    // ephemeral port instead of on `port`.
    char byte;
    while (::recv(client, &byte, 1, 0) > 0) {
    }
    ::close(client);
    // The listener is closed on the way out, so nobody listens on the port any more and only the
    // kernel's TIME_WAIT entry remains.
    return true;
}


// Reads the state letter from /proc/<pid>/stat, which looks like "41 (devcore) Z 40 ...". The
// program name may itself hold spaces or brackets, so the last ')' is the anchor: at index 11
// here, which puts the state at index 13. A file that can't be read counts as gone.
bool is_zombie_or_gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// Stricter than is_zombie_or_gone: a zombie keeps its /proc entry until its parent waits for it,
// so this turns true only once the process has been reaped.
bool is_gone(long pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace

// Adds to the staged engine a collector for exit reports, a start that survives port collisions,
// and a way to wait until the watcher has finished with a core. An engine made with watched_engine
// feeds the collector; the default one from engine() has no exit callback.
class CoreLife : public StagedEngineTest {
protected:
    // Call this before start(): make_engine replaces the fixture's engine. The callback holds its
    // own shared pointer to the collector, so a report that comes late still has somewhere to go.
    XrayBackend& watched_engine(EngineFacilities f) {
        XrayBackend& e = make_engine(std::move(f));
        e.set_core_exit_callback([reports = reports_](const CoreExit& exit) { reports->add(exit); });
        return e;
    }
    XrayBackend& watched_engine() { return watched_engine(facilities()); }

    // Building a config also chooses the port pair, which the engine then shows as
    // current_http_port and current_socks_port. On failure the test is marked failed and an empty
    // object is returned, so the caller goes on to a run that can't pass unnoticed.
    Json built_config() {
        auto doc = engine().generate_xray_config_from_server(kLoopbackServer, kLink);
        EXPECT_TRUE(doc.has_value());
        return doc.value_or(Json::object());
    }

    // Events pile up over the whole test, so the last match is the newest core. A test that needs
    // an earlier core's pid must read it before the next start. Gives -1 when no core was started.
    long last_started_pid() {
        Json pid;
        for (const auto& e : events_.events())
            if (e.name == "xray_process_started") pid = e.properties["pid"];
        return pid.is_number() ? pid.get<long>() : -1;
    }

    // Runs until a start comes up. Nothing holds the chosen port until the
    // core binds it, so a core of another suite may take it first; this core
    // then can't listen and the start fails, and we go again.
    std::string start(const std::string& mode) {
        std::string result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            // Only lines logged from here on belong to this attempt. Without the mark, an earlier
            // attempt's collision would make a later, real failure look like one more collision.
            const size_t seen = log_->lines().size();
            // The config is built anew in each attempt, so the ports are chosen again and the one
            // just lost isn't simply retried.
            result = engine().run(built_config(), mode);
            if (result != "failed_to_start") return result;
            bool collided = false;
            const auto lines = log_->lines();
            for (size_t i = seen; i < lines.size(); ++i)
                collided = collided || lines[i].find("Failed to start: can't listen") != std::string::npos;
            // A failure without the collision line is a genuine result, and the cases that expect
            // "failed_to_start" need it returned unchanged.
            if (!collided) return result;
        }
        return result;
    }

    // The watcher's last line for `pid`: whatever it reported, it has.
    bool wait_until_dealt_with(long pid) {
        // The text is closed on both sides: "] " ends the clock prefix and " ended: " follows the
        // number, so waiting for pid 12 can't be satisfied by a line about 123.
        return log_->wait_for("] Xray process " + std::to_string(pid) + " ended: ", 20s) >= 0;
    }

    std::shared_ptr<kavri::test::CoreExitReports> reports_ = std::make_shared<kavri::test::CoreExitReports>();
};

// ------------------------------------------------------------- start-up

struct StartCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string mode;
    std::string result;
    bool proxy_on;           // the system proxy names the core afterwards
    const char* stderr_line;  // relayed before the start returns
    std::chrono::milliseconds bound = std::chrono::seconds(5);  // the readiness bound
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output;
// without it the struct would be printed as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CoreStart : public CoreLife, public ::testing::WithParamInterface<StartCase> {};

TEST_P(CoreStart, TheProxyIsSwitchedOnlyToACoreThatAccepts) {
    const StartCase& c = GetParam();
    EngineFacilities f = facilities();
    f.core_ready_bound = c.bound;
    if (c.mode == "tun") {
        struct Admin final : platform::Privileges {
            bool is_admin() override { return true; }
            bool launch_elevated(const std::string&, const std::vector<std::string>&) override { return false; }
        };
        f.privileges = std::make_shared<Admin>();
    }
    make_engine(std::move(f));
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));

    const std::string result = start(c.mode);

    EXPECT_EQ(result, c.result);
    const int port = engine().current_http_port().value_or(0);
    if (c.result == "failed_to_start") {
        EXPECT_EQ(events_.last("xray_start_failed"), (Json{{"mode", c.mode}}));
        EXPECT_EQ(events_.count("xray_started_proxy") + events_.count("xray_started_tun"), 0u);
        EXPECT_FALSE(engine().is_running());
        EXPECT_TRUE(is_gone(last_started_pid())) << "the failed core was not reaped";
    } else {
        // Ready means ready: the port the proxy names takes connections now.
        EXPECT_TRUE(platform::loopback_accepts(port));
        EXPECT_TRUE(engine().is_running());
    }
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), c.proxy_on ? "'manual'" : "'auto'");
    EXPECT_EQ(events_.count("system_proxy_set"), c.proxy_on ? 1u : 0u);
    if (c.stderr_line) {
        EXPECT_EQ(log_->count_containing(std::string("] Xray Error: ") + c.stderr_line), 1u);
        EXPECT_EQ(events_.last("xray_stderr_error")["error_message"], c.stderr_line);
    }
    EXPECT_TRUE(reports_->all().empty()) << "a failed start is not an exit of a running core";
}

INSTANTIATE_TEST_SUITE_P(
    Cores, CoreStart,
    ::testing::Values(
        StartCase{"Ready", {}, "proxy", "xray_started_proxy", true, nullptr},
        StartCase{"ExitsAtOnce",
                  {{"DEVCORE_EXIT_AT_ONCE", "Failed to start: main: failed to load config"}},
                  "proxy", "failed_to_start", false, "Failed to start: main: failed to load config"},
        StartCase{"RefusesToBind", {{"DEVCORE_REFUSE_BIND", "1"}}, "proxy", "failed_to_start", false, nullptr},
        StartCase{"SlowToBind", {{"DEVCORE_BIND_DELAY_MS", "1000"}}, "proxy", "xray_started_proxy", true, nullptr},
        StartCase{"TunExitsAtOnce", {{"DEVCORE_EXIT_AT_ONCE", "Failed to start: tun"}}, "tun", "failed_to_start",
                  false, "Failed to start: tun"},
        // A core that lives on without ever accepting is a failed start
        // too, whatever it says: it is ended, the proxy never points at it.
        StartCase{"SaysStartedButNeverListens", {{"DEVCORE_NEVER_LISTEN", "1"}}, "proxy", "failed_to_start", false,
                  nullptr, std::chrono::milliseconds(400)},
        StartCase{"NeverListensWithinTheBound", {{"DEVCORE_BIND_DELAY_MS", "60000"}}, "proxy", "failed_to_start",
                  false, nullptr, std::chrono::milliseconds(400)},
        StartCase{"TunReady", {}, "tun", "xray_started_tun", true, nullptr},
        StartCase{"TunNeverListens", {{"DEVCORE_NEVER_LISTEN", "1"}}, "tun", "failed_to_start", false, nullptr,
                  std::chrono::milliseconds(400)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreLife, APortTakenBetweenTheChoiceAndTheBindIsAFailedStartNotAnotherProgramsProxy) {
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    const Json config = built_config();
    Listener thief(*engine().current_http_port());  // takes the port after the choice
    ASSERT_TRUE(thief.ok());
    EXPECT_EQ(engine().run(config, "proxy"), "failed_to_start");
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
    EXPECT_EQ(events_.count("system_proxy_set"), 0u);
    EXPECT_FALSE(engine().is_running());
}

// ---------------------------------------------------------- while it runs

TEST_F(CoreLife, AKilledCoreIsReportedWithItsSignalAndReapedAtOnce) {
    watched_engine();
    ASSERT_EQ(start("proxy"), "xray_started_proxy");
    const long pid = last_started_pid();
    // The signal is sent past the engine, which therefore has no reason to expect this end.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

    ASSERT_TRUE(reports_->wait_for_one()) << "the exit was never reported";
    const auto reports = reports_->all();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].pid, pid);
    EXPECT_EQ(reports[0].signal, SIGKILL);
    EXPECT_FALSE(reports[0].exit_code.has_value());
    // Nothing has stopped or replaced this core, so its report still refers to the current one.
    // AskedForEnd checks the opposite for ends the engine brings about.
    EXPECT_TRUE(engine().is_current_core(reports[0]));
    // The report alone doesn't show that the watcher is done, so its closing line is awaited
    // before looking for a zombie. No stop, sweep or start comes in between, so the reaping can't
    // be a side effect of one.
    ASSERT_TRUE(wait_until_dealt_with(pid));
    EXPECT_TRUE(is_gone(pid)) << "reported but left a zombie";
    EXPECT_EQ(log_->count_containing("] Xray exited unexpectedly: signal 9"), 1u);
}

TEST_F(CoreLife, ACoreThatExitsOnItsOwnIsReportedWithItsStatus) {
    watched_engine();
    // Both variables must be set before the start, since the core gets its environment when it is
    // launched.
    ScopedEnv after("DEVCORE_EXIT_AFTER_MS", "300");
    ScopedEnv code("DEVCORE_EXIT_CODE", "7");
    ASSERT_EQ(start("proxy"), "xray_started_proxy");
    ASSERT_TRUE(reports_->wait_for_one());
    const auto reports = reports_->all();
    ASSERT_EQ(reports.size(), 1u);
    // An empty optional never equals 7, so this also checks that a status was reported at all.
    EXPECT_EQ(reports[0].exit_code, 7);
    EXPECT_FALSE(reports[0].signal.has_value());
    // Its last words came first.
    EXPECT_GE(log_->wait_for("] Xray Error: devcore: exiting as told (status 7)", {}), 0);
}

// Ends that the engine itself brings about are not news.
struct AskedEnd {
    const char* name;
    std::function<void(XrayBackend&)> end;
};

void PrintTo(const AskedEnd& c, std::ostream* os) { *os << c.name; }

class AskedForEnd : public CoreLife, public ::testing::WithParamInterface<AskedEnd> {};

TEST_P(AskedForEnd, IsNotReported) {
    watched_engine();
    ASSERT_EQ(start("proxy"), "xray_started_proxy");
    const long pid = last_started_pid();
    // Put together by hand, because no report should ever arrive; it lets the test ask whether the
    // ended core still counts as the current one.
    CoreExit as_report;
    as_report.pid = pid;
    as_report.generation = 1;

    GetParam().end(engine());

    // Must come before the check for no reports. Looking earlier could pass merely because an
    // unwanted report hadn't arrived yet.
    ASSERT_TRUE(wait_until_dealt_with(pid));
    EXPECT_TRUE(reports_->all().empty());
    EXPECT_FALSE(engine().is_current_core(as_report));
    EXPECT_TRUE(is_gone(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AskedForEnd,
    ::testing::Values(AskedEnd{"Stop", [](XrayBackend& e) { e.stop_xray(); }},
                      AskedEnd{"Sweep", [](XrayBackend& e) { e.kill_existing_xray_processes(); }},
                      AskedEnd{"SweepThenNextStart",
                               [](XrayBackend& e) {
                                   // Another core takes the old one's place straight after the
                                   // sweep. The old core's end must still go unreported and must
                                   // not be taken for the new core's. A failed assertion in here
                                   // leaves only this lambda, not the test body.
                                   e.kill_existing_xray_processes();
                                   auto doc = e.generate_xray_config_from_server(kLoopbackServer, kLink);
                                   ASSERT_TRUE(doc);
                                   e.run(*doc, "proxy");
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreLife, TheSweepAfterADisconnectLeavesNothingForTheNextSweep) {
    // The disconnect's sweep ends our core; the reconnect's sweep must find
    // nothing at all, not the ended core's zombie.
    ASSERT_EQ(start("proxy"), "xray_started_proxy");
    engine().kill_existing_xray_processes();
    // Marks where the second sweep's lines and exceptions begin, so that whatever the first sweep
    // produced doesn't count.
    const size_t before = plain_->lines().size();
    const size_t failures_before = events_.count("$exception");

    engine().kill_existing_xray_processes();

    const auto lines = plain_->lines();
    // The whole tail is compared, so any further line fails the test. The fixture's process table
    // lists only this test's children, so other cores on the machine can't add to it; an unreaped
    // child of this test could.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{"No existing Xray processes found"}));
    EXPECT_EQ(events_.count("$exception"), failures_before);
}

TEST_F(CoreLife, AReleasedHandleStillHasItsCoreReapedWhenItEnds) {
    ASSERT_EQ(start("other"), "xray_started_proxy");
    // Read before the second start, after which last_started_pid() names the newer core.
    const long first = last_started_pid();
    ASSERT_EQ(start("other"), "xray_started_proxy");  // the first core is left running
    // is_gone wouldn't be enough here: a core that had died but wasn't reaped would still have its
    // /proc entry and pass as running.
    ASSERT_FALSE(is_zombie_or_gone(first));
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(wait_until_dealt_with(first));
    EXPECT_TRUE(is_gone(first));
}

TEST_F(CoreLife, NoReportReachesADestroyedEngine) {
    // Both flags are shared with the callback, so a late call would touch live memory even after
    // this test body has returned.
    auto late = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    // Only reports made after the engine's destruction are counted; one made while it is being
    // torn down doesn't matter here.
    engine().set_core_exit_callback([late, destroyed](const CoreExit&) {
        if (*destroyed) ++*late;
    });
    ASSERT_EQ(start("other"), "xray_started_proxy");
    const long pid = last_started_pid();
    // Destroying the engine leaves the core running, as the successful kill below shows. TearDown
    // then finds no engine to stop, so the test has to end the core itself.
    engine_.reset();
    *destroyed = true;
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Polls for up to 500 x 10 ms, about 5 seconds. The process disappears from /proc only if
    // something still waits for it with the engine gone.
    for (int i = 0; i < 500 && !is_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(is_gone(pid));
    EXPECT_EQ(*late, 0);
}

// ------------------------------------------------------------- port pairs

class PortPairs : public CoreLife {
protected:
    void SetUp() override {
        CoreLife::SetUp();
        const std::string why = enter_private_network();
        // A fatal failure in SetUp keeps the test body from running, so the port tests never take
        // fixed ports in the shared network.
        ASSERT_TRUE(why.empty()) << "no private network for the fixed port range: " << why;
    }
    // An engine whose random fallback draws the given ports in turn.
    void draws(std::vector<int> ports) {
        EngineFacilities f = facilities();
        // The lambda is called long after draws() has returned and may be copied, so the queue is
        // shared and the draws stay in one sequence.
        auto queue = std::make_shared<std::deque<int>>(ports.begin(), ports.end());
        f.random_port = [queue](int low, int high) {
            EXPECT_EQ(low, 10000);
            // The draw is the HTTP port and SOCKS takes the next one, so 65534 is the highest
            // usable draw: its partner is 65535, the last valid port.
            EXPECT_EQ(high, 65534);
            // Once the listed draws run out, each further draw gives 10000.
            // NoFreePairFailsTheBuild relies on this to block the fallback with a single listener.
            if (queue->empty()) return low;
            const int p = queue->front();
            queue->pop_front();
            return p;
        };
        make_engine(std::move(f));
    }
};

// One layout of occupied ports and the pair that must come out of it. `draws` is used up in order,
// and only when the fixed range has no free pair.
struct PairCase {
    const char* name;
    std::vector<int> taken;
    std::vector<int> draws;
    int expected;  // the HTTP port chosen
    bool random;   // through the random fallback
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class PortPairChoice : public PortPairs, public ::testing::WithParamInterface<PairCase> {};

std::vector<int> odd_ports_of_the_range() {
    std::vector<int> ports;
    // A pair is p and p+1, with p from 8080 to 8180. The last pair, 8180 and 8181, needs 8181
    // taken, which is why the loop runs one past the range; 51 listeners block all 101 pairs.
    for (int p = 8081; p <= 8181; p += 2) ports.push_back(p);  // every pair in 8080-8180 has one
    return ports;
}

TEST_P(PortPairChoice, BothPortsOfThePairBind) {
    const PairCase& c = GetParam();
    draws(c.draws);
    std::vector<std::unique_ptr<Listener>> held;
    for (int p : c.taken) {
        held.push_back(std::make_unique<Listener>(p));
        ASSERT_TRUE(held.back()->ok()) << p;
    }
    ASSERT_TRUE(engine().generate_xray_config_from_server(kLoopbackServer, kLink));
    EXPECT_EQ(engine().current_http_port(), c.expected);
    EXPECT_EQ(engine().current_socks_port(), c.expected + 1);
    if (c.random) {
        EXPECT_EQ(events_.last("port_allocation_random"), (Json{{"random_port", c.expected}}));
        EXPECT_EQ(events_.count("port_allocation"), 0u);
    } else {
        EXPECT_EQ(events_.last("port_allocation")["port"], c.expected);
    }
}

// Pairs overlap, so the search moves on by one port. With 8080 taken, 8081 and 8082 are chosen.
// With 8081 taken, 8080 lacks its SOCKS port and 8081 its HTTP port, which leaves 8082 and 8083.
// In the last case the draw 20000 is refused because 20001 is held, and 30000 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PortPairChoice,
    ::testing::Values(PairCase{"AllFree", {}, {}, 8080, false},
                      PairCase{"HttpTaken", {8080}, {}, 8081, false},
                      PairCase{"SocksOfTheFirstTaken", {8081}, {}, 8082, false},
                      PairCase{"EveryPairTakenGivesAProbedRandomPair",
                               [] {
                                   auto t = odd_ports_of_the_range();
                                   t.push_back(20001);  // the first draw's SOCKS port
                                   return t;
                               }(),
                               {20000, 30000}, 30000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPairs, NoFreePairFailsTheBuildInsteadOfHandingOutATakenPort) {
    draws({});
    ASSERT_TRUE(engine().generate_xray_config_from_server(kLoopbackServer, kLink));
    const auto http = engine().current_http_port();
    auto held = odd_ports_of_the_range();
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int p : held) listeners.push_back(std::make_unique<Listener>(p));
    Listener drawn_socks(10001);  // every draw gives 10000
    ASSERT_TRUE(drawn_socks.ok());

    EXPECT_FALSE(engine().generate_xray_config_from_server(kLoopbackServer, kLink).has_value());
    EXPECT_EQ(engine().current_http_port(), http);
    EXPECT_EQ(log_->count_containing("] Error generating config: no free pair of ports"), 1u);
    EXPECT_EQ(events_.count("config_generation_error"), 1u);
    EXPECT_EQ(events_.count("port_allocation_random"), 0u);
    EXPECT_EQ(events_.count("vless_config_parse_error"), 0u);
}

TEST_F(PortPairs, APortInTimeWaitFromThePreviousConnectionIsReusedAndTheCoreListensOnIt) {
    ASSERT_TRUE(leave_in_time_wait(8080));
    ASSERT_EQ(start("proxy"), "xray_started_proxy");
    EXPECT_EQ(engine().current_http_port(), 8080);
    EXPECT_TRUE(platform::loopback_accepts(8080));
}

// The bound is the engine's: the start returns once it has run out, with the
// silent core ended and said why.
TEST_F(PortPairs, ACoreStillSilentAtTheBoundIsEndedAndSaidWhy) {
    EngineFacilities f = facilities();
    f.core_ready_bound = 200ms;
    make_engine(std::move(f));
    ScopedEnv slow("DEVCORE_BIND_DELAY_MS", "60000");
    ASSERT_TRUE(gsettings_set(kProxySchema, "mode", "auto"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine().run(built_config(), "proxy"), "failed_to_start");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_FALSE(engine().is_running());
    EXPECT_EQ(gsettings_get(kProxySchema, "mode"), "'auto'");
    EXPECT_EQ(log_->count_containing("] Xray did not accept on its HTTP port " +
                                     std::to_string(*engine().current_http_port()) + " within 200 ms"),
              1u);
    EXPECT_EQ(log_->count_containing("] Xray exited during start-up: signal 9"), 1u);
}

