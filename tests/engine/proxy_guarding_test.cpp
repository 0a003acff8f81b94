// The engine around the system proxy: the guard it starts with the switch
// and releases with the switch-off, and the record of a switched-on proxy,
// read back at the next start. Real files, real GSettings (keyfile), the
// real guard program and the staged stand-in core.
#include "engine_fixture.h"
#include "backend/proxy_record.h"
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/process_identity.h"
#include "support/gsettings_readback.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <filesystem>
#include <vector>
#include <thread>
#include <atomic>
#include <fstream>
#include <csignal>
#include <sys/stat.h>

using namespace kavri;
using namespace kavri::test;
using namespace std::chrono_literals;

namespace {

const std::string kLink = "vless://guard-id@h:443?sni=s.example&pbk=k&sid=01";

std::string proxy_mode() { return gsettings_get("org.gnome.system.proxy", "mode"); }

// Returns void because the ASSERT macros need it. A failure leaves only this function, so callers
// wrap the call in ASSERT_NO_FATAL_FAILURE. The mode is written last, when host and port are
// already in place.
void set_proxy(const std::string& mode, const std::string& host, int port) {
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy.http", "host", host));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy.http", "port", std::to_string(port)));
    ASSERT_TRUE(gsettings_set("org.gnome.system.proxy", "mode", mode));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for up to 30 seconds, since a released guard ends in its own time. An empty identity means
// that no such process is left.
bool process_gone(long pid) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::process_identity(pid).empty()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The identity of a process that has come and gone.
std::pair<long, std::string> ended_process() {
    auto p = platform::ChildProcess::start("/bin/sleep", {"100"});
    // The identity must be read while the process lives; afterwards the lookup gives an empty
    // string. Waiting for the exit below makes sure the pid is really over before it goes into a
    // record.
    const std::string identity = platform::process_identity(p->pid());
    p->force_termination();
    p->wait_for_exit(30s);
    return {p->pid(), identity};
}

class ProxyGuarding : public StagedEngineTest {
protected:
    void SetUp() override {
        StagedEngineTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        record_ = test_root() / "appdata" / "KAVRIVPN" / "system_proxy.json";
        std::error_code ec;
        // remove_all and not remove, because the unreadable-record cases can leave a non-empty
        // directory at this path. A missing path is no error.
        std::filesystem::remove_all(record_, ec);
        ASSERT_TRUE(gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }
    EngineFacilities guarded_facilities() {
        EngineFacilities f = facilities();
        f.guard_program = KAVRIVPN_TEST_STAGE_DIR "/kavrivpn-guard";
        f.proxy_record = record_;
        return f;
    }
    std::string connect(const std::string& mode = "proxy") {
        auto doc = engine().generate_xray_config_from_server(kLoopbackServer, kLink);
        EXPECT_TRUE(doc.has_value());
        return engine().run(doc.value_or(Json::object()), mode);
    }
    void write_record(const std::string& bytes) {
        std::filesystem::create_directories(record_.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the record
        // is complete before the engine reads it.
        std::ofstream(record_, std::ios::binary) << bytes;
    }
    // Uses the three keys that the engine writes itself, as the first test below reads them back.
    static std::string record_text(const std::string& server, long pid, const std::string& identity) {
        return Json{{"proxy_server", server}, {"pid", pid}, {"process", identity}}.dump();
    }

    std::filesystem::path record_;
};

TEST_F(ProxyGuarding, SwitchOnStartsOneGuardAndWritesTheRecordSwitchOffEndsBoth) {
    make_engine(guarded_facilities());
    ASSERT_EQ(connect(), "xray_started_proxy");
    const long guard = engine().guard_pid();
    ASSERT_GT(guard, 0);
    const std::string value = "127.0.0.1:" + std::to_string(*engine().current_http_port());

    const Json record = Json::parse(read_file(record_));
    EXPECT_EQ(record["proxy_server"], value);
    EXPECT_EQ(record["pid"], platform::own_process_id());
    EXPECT_EQ(record["process"], platform::own_process_identity());
    struct stat st{};
    ASSERT_EQ(::stat(record_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A reconnect keeps the one guard and records the new port.
    engine().kill_existing_xray_processes();
    ASSERT_EQ(connect(), "xray_started_proxy");
    EXPECT_EQ(engine().guard_pid(), guard);
    EXPECT_EQ(Json::parse(read_file(record_))["proxy_server"], "127.0.0.1:" + std::to_string(*engine().current_http_port()));

    ASSERT_TRUE(engine().disable_system_proxy());
    EXPECT_EQ(engine().guard_pid(), 0);
    EXPECT_TRUE(process_gone(guard)) << "a released guard stays behind";
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_EQ(proxy_mode(), "'none'");
}

// TUN mode switches the system proxy too, so it is guarded the same way.
TEST_F(ProxyGuarding, TunModeIsGuardedAndRecordedLikeProxyMode) {
    make_engine(guarded_facilities());
    const std::string result = connect("tun");
    // As root the core starts; otherwise the elevation path answers and
    // nothing is switched.
    const bool started = result == "xray_started_tun";
    EXPECT_EQ(engine().guard_pid() > 0, started) << result;
    EXPECT_EQ(std::filesystem::exists(record_), started) << result;
}

// While the proxy is on, a guard that ends unasked is replaced at once, and
// the replacement is handed the same: the core and the value.
TEST_F(ProxyGuarding, AGuardThatEndsIsReplacedAndTheReplacementIsReleasedWithTheSwitchOff) {
    make_engine(guarded_facilities());
    ASSERT_EQ(connect(), "xray_started_proxy");
    const long first = engine().guard_pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_GE(log_->wait_for("Proxy guard restarted: process " + std::to_string(first) + " ended, process "), 0);
    const long second = engine().guard_pid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(events_.wait_first("proxy_guard_restarted")["ended_pid"], first);
    EXPECT_EQ(events_.first("proxy_guard_restarted")["pid"], second);

    // Released with the switch-off: no replacement for a guard that ends then.
    ASSERT_TRUE(engine().disable_system_proxy());
    EXPECT_TRUE(process_gone(second)) << "a released guard stays behind";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events_.count("proxy_guard_restarted"), 1u);
    EXPECT_EQ(engine().guard_pid(), 0);
}

TEST_F(ProxyGuarding, MissingGuardProgramIsLoggedAndTheConnectionStillComesUp) {
    EngineFacilities f = guarded_facilities();
    f.guard_program = test_root() / "no-such-guard";
    make_engine(std::move(f));
    ASSERT_EQ(connect(), "xray_started_proxy");
    EXPECT_EQ(engine().guard_pid(), 0);
    EXPECT_GE(log_->wait_for("Proxy guard unavailable: "), 0);
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_TRUE(std::filesystem::exists(record_)) << "the record still covers this run";
}

// The guard programs this process has started and that still run.
std::vector<long> guard_children() {
    std::vector<long> found;
    for (const platform::ProcessEntry& process : ChildrenProcessTable().list())
        for (const std::string& name : process.names)
            if (name == "kavrivpn-guard") found.push_back(process.pid);
    return found;
}

bool no_guard_children_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!guard_children().empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The guard is started while the core starts; a start that never reaches
// the switch lets it go again.
struct FailedStart {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class GuardOfAFailedStart : public ProxyGuarding, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(GuardOfAFailedStart, IsNotLeftRunning) {
    const FailedStart c = GetParam();
    ScopedEnv env(c.variable, c.value);
    EngineFacilities f = guarded_facilities();
    f.core_ready_bound = 300ms;
    make_engine(std::move(f));
    ASSERT_TRUE(guard_children().empty());
    ASSERT_EQ(connect(), "failed_to_start");
    EXPECT_EQ(engine().guard_pid(), 0);
    EXPECT_TRUE(no_guard_children_within(30s)) << "a guard started for the failed start stays behind";
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_EQ(proxy_mode(), "'none'");
}

INSTANTIATE_TEST_SUITE_P(, GuardOfAFailedStart,
                         ::testing::Values(FailedStart{"CoreExitsAtOnce", "DEVCORE_EXIT_AT_ONCE", "Failed to start: main"},
                                           FailedStart{"CoreNeverListens", "DEVCORE_NEVER_LISTEN", "1"}),
                         [](const ::testing::TestParamInfo<FailedStart>& p) { return std::string(p.param.name); });

// A guard started ahead that ends before it was handed anything is not a
// guard that ended while guarding (nothing to replace then): the switch-on
// starts another and hands that one the core and the value.
TEST_F(ProxyGuarding, AGuardStartedAheadThatEndsBeforeTheSwitchGivesWayToANewOneThere) {
    // Time enough, even on a loaded machine, to see the guard started
    // ahead before the core listens.
    ScopedEnv slow("DEVCORE_BIND_DELAY_MS", "1500");
    make_engine(guarded_facilities());
    std::atomic<long> killed{0};
    std::atomic<bool> stop{false};
    std::thread killer([&] {
        while (!stop) {
            const auto guards = guard_children();
            if (!guards.empty()) {
                ::kill(static_cast<pid_t>(guards.front()), SIGKILL);
                killed = guards.front();
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::string result = connect();
    stop = true;
    killer.join();
    ASSERT_EQ(result, "xray_started_proxy");
    ASSERT_GT(killed.load(), 0) << "no guard ran while the core started";
    const long guard = engine().guard_pid();
    EXPECT_GT(guard, 0);
    EXPECT_NE(guard, killed.load());
    EXPECT_FALSE(platform::process_identity(guard).empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log_->count_containing("Proxy guard restarted"), 0u) << "the guard was only started at the switch";
    EXPECT_EQ(log_->count_containing("Proxy guard unavailable"), 0u);

    ASSERT_TRUE(engine().disable_system_proxy());
    EXPECT_TRUE(no_guard_children_within(30s));
}

// ------------------------------------------------------------ the record

// What an earlier run left, what the proxy says now, and what start-up does.
struct LeftOver {
    const char* name;
    // Gone is a process that has ended. ReusedId pairs a living pid with an identity that isn't
    // its own, so a check of the pid alone would wrongly find the writer running. Alive is this
    // test process with its true identity.
    enum Owner { Gone, ReusedId, Alive } owner;
    bool proxy_still_ours;
    bool restored;     // proxy switched off, line and event
    bool record_kept;
};

void PrintTo(const LeftOver& c, std::ostream* os) { *os << c.name; }

class StaleRecord : public ProxyGuarding, public ::testing::WithParamInterface<LeftOver> {};

TEST_P(StaleRecord, StartUpRestoresOnlyAProxyLeftByAGoneRun) {
    const LeftOver c = GetParam();
    const std::string value = "127.0.0.1:18555";
    // The record always names port 18555. With 3128 the proxy points elsewhere, as if the user had
    // changed it since, and must be left alone.
    ASSERT_NO_FATAL_FAILURE(set_proxy("manual", "127.0.0.1", c.proxy_still_ours ? 18555 : 3128));
    long pid = 0;
    std::string identity;
    switch (c.owner) {
        case LeftOver::Gone: std::tie(pid, identity) = ended_process(); break;
        // A living process that got the id later: not the client that wrote it.
        case LeftOver::ReusedId: pid = platform::own_process_id(); identity = std::to_string(pid) + "@1"; break;
        case LeftOver::Alive: pid = platform::own_process_id(); identity = platform::own_process_identity(); break;
    }
    write_record(record_text(value, pid, identity));

    make_engine(guarded_facilities()).restore_stale_proxy();
    EXPECT_EQ(proxy_mode(), c.restored ? "'none'" : "'manual'");
    EXPECT_EQ(events_.count("stale_proxy_restored"), c.restored ? 1u : 0u);
    EXPECT_EQ(log_->count_containing("Restored the system proxy left on by an earlier run"), c.restored ? 1u : 0u);
    if (c.restored) EXPECT_EQ(events_.first("stale_proxy_restored")["proxy_value"], value);
    EXPECT_EQ(std::filesystem::exists(record_), c.record_kept);
}

// The proxy is switched off only when the writer is gone and the proxy still names the recorded
// address. The record is removed whenever the writer is gone, even if the proxy has changed, and
// kept only while the writer runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleRecord,
    ::testing::Values(LeftOver{"GoneAndStillNamed", LeftOver::Gone, true, true, false},
                      LeftOver{"GoneAndChangedSince", LeftOver::Gone, false, false, false},
                      LeftOver{"IdReusedByAnotherProgram", LeftOver::ReusedId, true, true, false},
                      LeftOver{"WriterStillRunning", LeftOver::Alive, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyGuarding, ProxyAlreadyOffWithAGoneRecordOnlyRemovesIt) {
    // Host and port still match the record but the mode is "none", so there is nothing to switch
    // off and no event to send.
    ASSERT_NO_FATAL_FAILURE(set_proxy("none", "127.0.0.1", 18556));
    const auto [pid, identity] = ended_process();
    write_record(record_text("127.0.0.1:18556", pid, identity));
    make_engine(guarded_facilities()).restore_stale_proxy();
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(events_.count("stale_proxy_restored"), 0u);
    EXPECT_FALSE(std::filesystem::exists(record_));
}

// Records that can't be read: start-up leaves the proxy alone and doesn't
// fall over; the next connect replaces them.
class UnreadableRecord : public ProxyGuarding, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableRecord, LeavesTheProxyAloneAndIsReplacedAtTheNextConnect) {
    const std::string kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(set_proxy("manual", "127.0.0.1", 18557));
    if (kind == "directory") {
        std::filesystem::create_directories(record_ / "inside");
    } else if (kind == "empty") {
        write_record("");
    } else if (kind == "truncated") {
        write_record(R"({"proxy_server": "127.0.0.1:18557", "pid": 4)");
    } else if (kind == "wrong_types") {
        write_record(R"({"proxy_server": 18557, "pid": "x", "process": []})");
    } else if (kind == "not_an_object") {
        write_record(R"(["127.0.0.1:18557"])");
    } else if (kind == "binary") {
        write_record(std::string("\x00\xff\xfe{\x01", 5));
    } else if (kind == "fifo") {
        std::filesystem::create_directories(record_.parent_path());
        ASSERT_EQ(::mkfifo(record_.c_str(), 0600), 0);
    } else if (kind == "huge") {
        write_record(R"({"proxy_server": "127.0.0.1:18557", "pad": ")" + std::string(1 << 20, 'x') + "\"}");
    }

    make_engine(guarded_facilities()).restore_stale_proxy();
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(events_.count("stale_proxy_restored"), 0u);

    ASSERT_EQ(connect(), "xray_started_proxy");
    ASSERT_TRUE(std::filesystem::is_regular_file(record_));
    const Json record = Json::parse(read_file(record_), nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["proxy_server"], "127.0.0.1:" + std::to_string(*engine().current_http_port()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableRecord,
                         ::testing::Values("directory", "empty", "truncated", "wrong_types", "not_an_object", "binary",
                                           "fifo", "huge"));

TEST_F(ProxyGuarding, NoRecordTouchesNothing) {
    ASSERT_NO_FATAL_FAILURE(set_proxy("manual", "127.0.0.1", 18558));
    make_engine(guarded_facilities()).restore_stale_proxy();
    EXPECT_EQ(proxy_mode(), "'manual'");
    EXPECT_EQ(events_.count("stale_proxy_restored"), 0u);
    // Without a record, start-up must be silent too: not one engine line is allowed.
    EXPECT_EQ(log_->lines().size(), 0u);
}

}  // namespace
