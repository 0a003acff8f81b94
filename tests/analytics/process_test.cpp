// What leaves a real process: set-up lines, the first event, events recorded
// by later exit hooks, failures nobody caught, and a bounded exit.
#include "analytics/test_support.h"
#include "posthog_receiver/posthog_receiver.h"

#include <gtest/gtest.h>

#include <ostream>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kavri::analytics {
namespace {

using namespace std::chrono_literals;
using posthog_receiver::LocalReceiver;
using testing::ChildResult;
using testing::run_child;
using testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;

// Goes into the child's environment and is expected back as the api_key of the batch, which ties
// the two ends together.
constexpr const char* kKey = "phc_process_test_key";

// Settings for one child, laid over the inherited environment by run_child. Passing nullopt for
// appdata removes APPDATA from the child, so a value set on the test machine doesn't leak in.
Env child_env(const std::string& host, const std::optional<std::string>& appdata) {
    return Env{{"KAVRIVPN_CONFIG", "/nonexistent/kavrivpn.ini"},
               {"KAVRIVPN_POSTHOG_KEY", kKey},
               {"KAVRIVPN_POSTHOG_HOST", host},
               {"APPDATA", appdata}};
}

// Returns the rest of the first line that starts with the prefix. The match is tied to the line
// start, so "Posthog User ID: " doesn't pick up the "Backend Posthog User ID: " line. A missing
// line and an empty value both give an empty string.
std::string line_value(const std::string& out, const std::string& prefix) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

// Keeps the order of arrival, so comparing the result checks order and count at once. An event
// without a name throws and fails the test.
std::vector<std::string> names(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("event").get<std::string>());
    return out;
}

// A missing file gives an empty string, which then differs from the expected identifier.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AnalyticsProcess, ExitHooksRecordedEventsStillGoOutUnderOneIdentifier) {
    LocalReceiver receiver({}, "/posthog");
    TempDir appdata;
    // run_child returns after the child has ended, so what the receiver holds afterwards is all
    // that this child managed to send.
    const ChildResult r = run_child(ANALYTICS_CHILD, {"exit"}, child_env(receiver.host(), appdata.path().string()));
    // When this fails, code holds a signal number instead of an exit status.
    ASSERT_TRUE(r.exited) << "signal " << r.code;
    EXPECT_EQ(r.code, 0);

    const std::string id = line_value(r.out, "Backend Posthog User ID: ");
    // The data folder starts out empty, so the number must be a drawn one, without a leading zero.
    EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{9}"))) << r.out;
    EXPECT_EQ(line_value(r.out, "Posthog User ID: "), id);
    EXPECT_EQ(read_file(appdata.path() / "KAVRIVPN" / "posthog.txt"), id);

    const auto events = receiver.events();
    // An assertion, because the checks below index events 2 and 3.
    ASSERT_EQ(names(events), (std::vector<std::string>{"backend_module_loaded", "app_start", "$exception", "app_exit"}));
    for (const auto& e : events) EXPECT_EQ(e.at("distinct_id"), id);
    EXPECT_EQ(events[2]["properties"]["$exception_type"], "std::out_of_range");
    EXPECT_EQ(events[2]["properties"]["$exception_message"], "server index 7");
    // This exception was caught and reported by the program; the uncaught cases further down
    // expect false here.
    EXPECT_EQ(events[2]["properties"]["$exception_list"][0]["mechanism"]["handled"], true);
    EXPECT_EQ(events[3]["properties"]["from"], "exit_hook");
    EXPECT_EQ(receiver.batches().at(0).at("api_key"), kKey);
}

// Everything the HTTP library builds on its first exchange is destroyed
// before the exit hook that was registered first; the final flush must not
// find it gone. Two batches from the hook: all of them arrive, once each.
// Every way of making the library ready: at set-up, on a thread of its own
// that the arming waits for (the first send may overlap it), and before the
// first send, after the hook exists.
class ExitHookBurst : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitHookBurst, AfterEarlierSendsArrivesWhole) {
    LocalReceiver receiver;
    TempDir appdata;
    const ChildResult r = run_child(ANALYTICS_CHILD, {GetParam()}, child_env(receiver.host(), appdata.path().string()));
    ASSERT_TRUE(r.exited) << "signal " << r.code;
    ASSERT_EQ(r.code, 0) << r.out;

    std::vector<int> burst;
    std::set<std::string> uuids;
    const auto events = receiver.events();
    for (const auto& e : events) {
        // insert reports false in second for an identifier seen before, which is how a batch
        // delivered twice is noticed even though its events look normal.
        EXPECT_TRUE(uuids.insert(e.at("uuid").get<std::string>()).second) << "sent twice: " << e.dump();
        if (e.at("event") == "exit_burst") burst.push_back(e["properties"]["i"].get<int>());
    }
    std::vector<int> expected(150);
    for (int i = 0; i < 150; ++i) expected[static_cast<size_t>(i)] = i;
    // Comparing with 0 to 149 in sequence catches a lost, repeated or reordered event in one
    // check.
    EXPECT_EQ(burst, expected);
    const auto total = std::to_string(events.size());
    // Covers the events outside the burst as well: if 160 arrived, the child must report
    // recorded=160 sent=160 undelivered=0. An event lost before the burst would leave the recorded
    // count higher than what the receiver saw.
    EXPECT_EQ(line_value(r.out, "Stats: "), "recorded=" + total + " sent=" + total + " undelivered=0");
}

INSTANTIATE_TEST_SUITE_P(Warmup, ExitHookBurst, ::testing::Values("exit_after_sending", "exit_after_sending_background",
                                                                   "exit_after_sending_deferred"),
                         [](const auto& info) { return std::string(info.param); });

// A burst larger than the queue: the oldest events make room, and what was
// dropped is told once, in one line and one event, after the rest went out.
TEST(AnalyticsProcess, BurstDropsTheOldestAndTellsItOnce) {
    LocalReceiver receiver;
    TempDir appdata;
    const ChildResult r = run_child(ANALYTICS_CHILD, {"burst"}, child_env(receiver.host(), appdata.path().string()));
    ASSERT_TRUE(r.exited) << "signal " << r.code;
    ASSERT_EQ(r.code, 0) << r.out;

    // backend_module_loaded, app_start and 60,000 burst events; 50,000 fit.
    constexpr int kDropped = 2 + 60000 - 50000;
    int first_kept = -1;
    int kept = 0;
    std::vector<Json> reports;
    for (const auto& e : receiver.events()) {
        if (e.at("event") == "burst_event") {
            if (first_kept < 0) first_kept = e["properties"]["i"].get<int>();
            ++kept;
        }
        if (e.at("event") == "analytics_events_dropped") reports.push_back(e);
    }
    EXPECT_EQ(first_kept, kDropped - 2);
    EXPECT_EQ(kept, 50000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["properties"]["dropped_count"], kDropped);
    EXPECT_EQ(reports[0]["properties"]["queue_capacity"], 50000);
    const std::string line = "Analytics queue full, dropped " + std::to_string(kDropped) + " events";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << "told more than once";
}

TEST(AnalyticsProcess, IdentifierSurvivesRestart) {
    LocalReceiver receiver;
    TempDir appdata;
    // Both children get the same environment and with it the same data folder, which is what
    // carries the identifier across.
    const auto env = child_env(receiver.host(), appdata.path().string());
    const ChildResult first = run_child(ANALYTICS_CHILD, {"exit"}, env);
    const ChildResult second = run_child(ANALYTICS_CHILD, {"exit"}, env);
    const std::string id = line_value(first.out, "Backend Posthog User ID: ");
    // Without this, two runs that print no identifier would compare equal and pass.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(line_value(second.out, "Backend Posthog User ID: "), id);
    EXPECT_EQ(line_value(second.out, "Error handling Posthog ID: "), "");
}

TEST(AnalyticsProcess, WithoutADataFolderEachRunHasItsOwnIdentifier) {
    LocalReceiver receiver;
    Env env = child_env(receiver.host(), std::nullopt);
    // These need an explicit nullopt; a variable left out of the map would be inherited from the
    // test process.
    env["XDG_CONFIG_HOME"] = std::nullopt;
    env["HOME"] = std::nullopt;
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        const ChildResult r = run_child(ANALYTICS_CHILD, {"exit"}, env);
        ASSERT_TRUE(r.exited && r.code == 0) << r.out;
        EXPECT_NE(r.out.find("Error handling Posthog ID: "), std::string::npos) << r.out;
        ids.push_back(line_value(r.out, "Backend Posthog User ID: "));
        // The length check also catches a missing line, which line_value turns into an empty
        // string.
        EXPECT_EQ(ids.back().size(), 10u);
    }
    EXPECT_NE(ids[0], ids[1]);
    // Two runs with four events each, as the exit mode sends: backend_module_loaded, app_start,
    // $exception and app_exit.
    ASSERT_TRUE(receiver.wait_for_events(8, 60s)) << "the facility still sends";
    // The second child starts after the first has ended, so the first event belongs to the first
    // identifier.
    EXPECT_EQ(receiver.events()[0]["distinct_id"], ids[0]);
}

struct UncaughtCase {
    // Passed to the child as its argument and used as the test name.
    const char* mode;
    const char* type;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const UncaughtCase& c) { return os << c.mode; }

class UncaughtFailure : public ::testing::TestWithParam<UncaughtCase> {};

TEST_P(UncaughtFailure, IsSentAsExceptionBeforeTheProcessAborts) {
    const auto& c = GetParam();
    LocalReceiver receiver;
    TempDir appdata;
    const ChildResult r = run_child(ANALYTICS_CHILD, {c.mode}, child_env(receiver.host(), appdata.path().string()));
    ASSERT_FALSE(r.exited);
    // The failure must still end the process by SIGABRT: reporting it may delay the abort but not
    // replace it.
    EXPECT_EQ(r.code, SIGABRT);

    const auto events = receiver.events();
    // No app_exit here, because an abort doesn't run exit hooks. The events therefore have to be
    // delivered before the abort goes ahead.
    ASSERT_EQ(names(events), (std::vector<std::string>{"backend_module_loaded", "app_start", "$exception"}));
    const auto& p = events[2]["properties"];
    EXPECT_EQ(p["$exception_type"], c.type);
    EXPECT_EQ(p["$exception_message"], c.message);
    EXPECT_EQ(p["$exception_level"], "fatal");
    // Type and message are carried twice, as flat properties and inside the exception list, and
    // both copies must agree.
    EXPECT_EQ(p["$exception_list"][0]["type"], c.type);
    EXPECT_EQ(p["$exception_list"][0]["value"], c.message);
    EXPECT_EQ(p["$exception_list"][0]["mechanism"]["handled"], false);
}

// The second case ends without an exception in flight, so there is no type or message to take and
// fixed texts stand in for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UncaughtFailure,
    ::testing::Values(UncaughtCase{"uncaught", "std::runtime_error", "core reader failed"},
                      UncaughtCase{"terminate", "std::terminate", "terminate called without an active exception"}),
    [](const auto& test_case) { return std::string(test_case.param.mode); });

TEST(AnalyticsProcess, ExitStaysBoundedWhenPostHogIsUnreachable) {
    // Without the shutdown deadline the silent host would hold the exit for
    // the send time limit (10 s) and then be asked again, over and over. The
    // time bound only guards against that and leaves a loaded sanitizer
    // build ample room; the count of connections tells it without a clock.
    testing::RefusingHost down;
    // Accepts the connection and stays quiet, so the client gets no error to react to, unlike with
    // the refusing host, where the connect fails at once.
    testing::SilentHost silent;
    TempDir appdata;
    for (const std::string& host : {down.host(), silent.host()}) {
        const ChildResult r = run_child(ANALYTICS_CHILD, {"exit"}, child_env(host, appdata.path().string()));
        EXPECT_TRUE(r.exited && r.code == 0) << host;
        EXPECT_LT(r.elapsed, 60s) << host;
    }
    // Exactly one: zero would mean that no send was tried, two or more that the exit went on
    // retrying.
    EXPECT_EQ(silent.connections(), 1) << "the send in flight was waited out and tried again";
}

}  // namespace
}  // namespace kavri::analytics
