// The PostHog client against a real local receiver over HTTP.
#include "analytics/event_encoding.h"
#include "analytics/http_transport.h"
#include "analytics/posthog_client.h"
#include "analytics/test_support.h"
#include "posthog_receiver/posthog_receiver.h"
#include "support/self_signed_server.h"

#include <gtest/gtest.h>

#include <ostream>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace kavri::analytics {
namespace {

using namespace std::chrono_literals;
using posthog_receiver::LocalReceiver;
using posthog_receiver::ReceiverOptions;

// Ready-made options with a fixed distinct_id, which the wire test looks for in every event it
// reads. Retry delays of 20 to 100 ms let a test go through several tries quickly; tests that
// depend on other delays or limits overwrite the fields before building the client.
ClientOptions options_for(const std::string& host, const std::string& key = "phc_test_key") {
    ClientOptions o;
    o.api_key = key;
    o.host = host;
    o.distinct_id = "0123456789";
    o.first_retry_delay = 20ms;
    o.max_retry_delay = 100ms;
    return o;
}

// Takes the options by value, so a caller that passes a named object still has its own copy
// afterwards; the failing-server test reads max_attempts from it once the client is done.
std::unique_ptr<PosthogClient> make_client(ClientOptions o) {
    return std::make_unique<PosthogClient>(std::move(o), nullptr);  // the real HTTP transport
}

// Keeps the order of arrival, so comparing the result with a list checks sequence as well as
// content. An event without a name makes at() throw, which fails the test.
std::vector<std::string> names(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("event").get<std::string>());
    return out;
}

// Holds the receiver's answer to the first batch until released, so the
// sender stays busy with it while the test fills the queue.
class Gate {
public:
    // Meant to be called from the receiver's reply handler. The first caller blocks until
    // release(); later callers find calls_ above zero and get 200 at once. If release() came
    // first, the predicate is already true and nobody waits.
    int wait_first() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait gives up the mutex while it sleeps, so later calls and release() can still get
        // in. The predicate also guards against spurious wake-ups.
        if (calls_++ == 0) open_.wait(lock, [&] { return released_; });
        return 200;
    }
    void release() {
        {
            // The flag has to change under the mutex. Otherwise the change could fall between the
            // waiter's look at released_ and its going to sleep, and the notification would be
            // lost. The inner block ends the lock before notifying, so the woken thread doesn't
            // run into a held mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool released_ = false;
    // Guarded by mutex_, like released_.
    int calls_ = 0;
};

// Posts with httplib directly instead of through PosthogClient, to exercise the receiver with a
// compressed body. It returns void because ASSERT_TRUE needs that; a failed assertion leaves this
// helper, not the calling test.
void httplib_gzip_post(const std::string& url, const std::string& body) {
    const auto path_start = url.find('/', url.find("://") + 3);
    httplib::Client client(url.substr(0, path_start));
    client.set_compress(true);
    auto res = client.Post(url.substr(path_start).c_str(), body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST(PosthogWire, BatchCarriesKeyEventsAndPostHogFields) {
    LocalReceiver receiver;
    auto client = make_client(options_for(receiver.host()));
    // Taken before the first capture, for the comparison of years further down.
    const auto before = std::chrono::system_clock::now();
    client->capture("vpn_started", Json{{"server", "Амстердам-1"}, {"mode", "proxy"}, {"nested", {{"n", {1, 2}}}}});
    client->capture(kExceptionEvent, exception_properties("std::runtime_error", "boom", true));
    ASSERT_TRUE(client->flush(60s));
    ASSERT_TRUE(receiver.wait_for_events(2, 60s));

    const auto batches = receiver.batches();
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches[0].at("api_key"), "phc_test_key");
    const auto events = receiver.events();
    ASSERT_EQ(names(events), (std::vector<std::string>{"vpn_started", "$exception"}));

    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // The fixed 4 is the UUID version and [89ab] the variant, so a random-looking id of another
    // kind doesn't match.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> uuids;
    for (const auto& e : events) {
        EXPECT_EQ(e.at("distinct_id"), "0123456789");
        const std::string ts = e.at("timestamp");
        EXPECT_TRUE(std::regex_match(ts, iso)) << ts;
        const std::string id = e.at("uuid");
        EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
        uuids.insert(id);
        const auto& p = e.at("properties");
        EXPECT_EQ(p.at("$lib"), "kavrivpn-desktop");
        EXPECT_TRUE(p.contains("$lib_version"));
    }
    EXPECT_EQ(uuids.size(), 2u);
    EXPECT_EQ(events[0]["properties"]["server"], "Амстердам-1");
    EXPECT_EQ(events[0]["properties"]["nested"], (Json{{"n", {1, 2}}}));
    // Compares the first four characters, the year, so the time that passes between the two clock
    // readings doesn't matter.
    EXPECT_EQ(events[0]["timestamp"].get<std::string>().substr(0, 4),
              iso8601_utc(before).substr(0, 4));

    const auto& ex = events[1]["properties"];
    EXPECT_EQ(ex.at("$exception_type"), "std::runtime_error");
    EXPECT_EQ(ex.at("$exception_message"), "boom");
    ASSERT_EQ(ex.at("$exception_list").size(), 1u);
    EXPECT_EQ(ex["$exception_list"][0].at("type"), "std::runtime_error");
    EXPECT_EQ(ex["$exception_list"][0].at("value"), "boom");
    // The third argument of exception_properties above, true, comes out here as the handled flag.
    EXPECT_EQ(ex["$exception_list"][0]["mechanism"].at("handled"), true);
    EXPECT_EQ(client->stats().sent, 2u);
}

TEST(PosthogWire, TimestampIsUtcWithMilliseconds) {
    using namespace std::chrono;
    const system_clock::time_point t{milliseconds(1714566896789LL)};  // 2024-05-01 12:34:56.789 UTC
    EXPECT_EQ(iso8601_utc(t), "2024-05-01T12:34:56.789Z");
    // A time before the epoch must round down: -1 ms is second -1 plus 999 ms. Rounding towards
    // zero would give second 0 and a remainder of -1.
    EXPECT_EQ(iso8601_utc(system_clock::time_point{milliseconds(-1)}), "1969-12-31T23:59:59.999Z");
}

TEST(PosthogWire, ReceiverAcceptsGzipBodies) {
    // Clients that compress (Content-Encoding: gzip) reach the same handler.
    LocalReceiver receiver({}, "/posthog");
    httplib_gzip_post(receiver.host() + "/batch/",
                      R"({"api_key":"k","batch":[{"event":"zipped","distinct_id":"1"}]})");
    ASSERT_TRUE(receiver.wait_for_events(1, 60s));
    EXPECT_EQ(names(receiver.events()), std::vector<std::string>{"zipped"});
}

// The handshake ends at the certificate check: no batch reaches the host.
TEST(PosthogWire, HostWithACertificateNobodyVouchesForGetsNoBatch) {
    // The server has an answer ready, so a client that accepted the certificate would get a reply
    // and reached() would tell of it at the end.
    kavri::testing::SelfSignedServer untrusted(R"({"status": 1})");
    ASSERT_TRUE(untrusted.listening());
    HttpTransport transport;
    const auto result = transport.send(untrusted.origin() + "/batch/", "{}");
    // Status 0 stands for an exchange that got no HTTP answer; the reason is then in the error
    // text.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "SSLServerVerification");

    auto o = options_for(untrusted.origin());
    // With a single attempt the batch is given up after its first failure, so the flush has no
    // back-offs to sit through.
    o.max_attempts = 1;
    auto client = make_client(o);
    client->capture("for_the_untrusted_host", Json::object());
    // flush() returning true means that nothing is left pending, not that the events arrived: here
    // the one event ends up as undelivered.
    ASSERT_TRUE(client->flush(60s));
    EXPECT_EQ(client->stats().sent, 0u);
    EXPECT_EQ(client->stats().undelivered, 1u);
    EXPECT_FALSE(untrusted.reached());
}

TEST(PosthogClientThreads, FourThreadsRecordingAtOnceLoseNothing) {
    LocalReceiver receiver;
    auto client = make_client(options_for(receiver.host()));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::promise<void> go;
    // A common starting line: the threads block on this future until set_value(), so their
    // captures overlap instead of running one thread after another.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            start.wait();
            for (int i = 0; i < kPerThread; ++i) client->capture("tick", Json{{"thread", t}, {"seq", i}});
        });
    }
    go.set_value();
    for (auto& th : threads) th.join();
    ASSERT_TRUE(client->flush(60s));
    ASSERT_TRUE(receiver.wait_for_events(kThreads * kPerThread, 10s));

    const auto events = receiver.events();
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kPerThread, 0));
    std::set<std::string> uuids;
    for (const auto& e : events) {
        // One cell for each thread and sequence number. at() throws on a number out of range, so a
        // garbled value can't write outside the table.
        seen.at(e["properties"]["thread"].get<int>()).at(e["properties"]["seq"].get<int>())++;
        uuids.insert(e.at("uuid").get<std::string>());
    }
    for (int t = 0; t < kThreads; ++t) {
        // Exactly 1 catches both faults: 0 is a lost event, 2 a duplicate. The total alone would
        // miss one of each cancelling out.
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], 1) << "thread " << t << " seq " << i;
    }
    EXPECT_EQ(uuids.size(), events.size());
    const auto s = client->stats();
    EXPECT_EQ(s.recorded, static_cast<uint64_t>(kThreads * kPerThread));
    EXPECT_EQ(s.sent, s.recorded);
    // All 10,000 events may be waiting at once if the sender is slow, so the default queue
    // capacity must be at least that large for this to hold.
    EXPECT_EQ(s.overflowed, 0u);
}

TEST(PosthogClientRetry, ServerErrorsAreRetriedUntilAccepted) {
    // Declared before the receiver because its handler refers to this counter; locals are
    // destroyed in reverse order, so the counter outlives the receiver.
    std::atomic<int> answered{0};
    ReceiverOptions o;
    // The old value is compared: requests 0 and 1 get 503, request 2 gets 200.
    o.reply_status = [&](const Json&) { return answered++ < 2 ? 503 : 200; };
    LocalReceiver receiver(o);
    auto client = make_client(options_for(receiver.host()));
    client->capture("retried", Json::object());
    ASSERT_TRUE(client->flush(60s));

    EXPECT_EQ(names(receiver.events()), std::vector<std::string>{"retried"});
    const auto batches = receiver.batches();
    // batches() also holds the refused tries, two with 503 and one accepted, while events() above
    // shows the event once.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0]["batch"][0]["uuid"], batches[2]["batch"][0]["uuid"])
        << "a retry resends the same event, so PostHog can de-duplicate it";
    EXPECT_EQ(client->stats().sent, 1u);
}

// How often each event (by uuid) reached the receiver, accepted or not.
std::map<std::string, int> deliveries(const LocalReceiver& receiver) {
    // Counts by event and not by request, because how captures are grouped into batches depends on
    // timing: two events may travel in one batch or in two.
    std::map<std::string, int> count;
    for (const auto& b : receiver.batches()) {
        for (const auto& e : b["batch"]) ++count[e.at("uuid").get<std::string>()];
    }
    return count;
}

TEST(PosthogClientRetry, RefusedKeyDropsTheBatchWithoutRetry) {
    ReceiverOptions o;
    o.expected_api_key = "phc_the_right_key";
    LocalReceiver receiver(o);
    auto client = make_client(options_for(receiver.host(), "phc_a_wrong_key"));
    client->capture("refused_1", Json::object());
    client->capture("refused_2", Json::object());
    ASSERT_TRUE(client->flush(60s));
    auto sent = deliveries(receiver);
    EXPECT_EQ(sent.size(), 2u);
    for (const auto& [uuid, times] : sent) EXPECT_EQ(times, 1) << uuid << " was retried";
    EXPECT_TRUE(receiver.events().empty());
    const auto s = client->stats();
    // A refused key is counted as refused, apart from the undelivered events of a host that fails.
    EXPECT_EQ(s.refused, 2u);
    EXPECT_EQ(s.sent, 0u);

    client->capture("later", Json::object());  // the client goes on working
    ASSERT_TRUE(client->flush(60s));
    sent = deliveries(receiver);
    EXPECT_EQ(sent.size(), 3u);
    for (const auto& [uuid, times] : sent) EXPECT_EQ(times, 1) << uuid << " was retried";
}

TEST(PosthogClientRetry, UnreachableHostIsRetriedWithBackOffThenGivenUp) {
    testing::RefusingHost down;
    auto o = options_for(down.host());
    o.max_attempts = 3;
    o.first_retry_delay = 60ms;
    // The cap must stay above the second back-off. With the 100 ms of options_for the waits would
    // come to 60 + 100 = 160 ms, short of the 180 ms expected below.
    o.max_retry_delay = 1s;
    auto client = make_client(o);
    const auto start = std::chrono::steady_clock::now();
    client->capture("lost", Json::object());
    ASSERT_TRUE(client->flush(60s));
    // Three tries with back-offs of 60 ms and 120 ms between them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);
    EXPECT_EQ(client->stats().undelivered, 1u);
}

TEST(PosthogClientQueue, FullQueueDropsTheOldestEvents) {
    Gate gate;
    ReceiverOptions o;
    o.reply_status = [&](const Json&) { return gate.wait_first(); };
    LocalReceiver receiver(o);
    auto opts = options_for(receiver.host());
    // e0 has left the queue by the time the others come, so the five places are for e1 to e8: e6,
    // e7 and e8 push out e1, e2 and e3.
    opts.queue_capacity = 5;
    auto client = make_client(opts);

    client->capture("e0", Json::object());
    // e0 is with the receiver; the next ones wait in the queue.
    while (receiver.batches().empty()) std::this_thread::sleep_for(2ms);
    for (int i = 1; i <= 8; ++i) client->capture("e" + std::to_string(i), Json::object());
    // The queue must be full before this. Releasing earlier would let the sender take events out
    // while they are still being added, and the number dropped would depend on timing.
    gate.release();
    ASSERT_TRUE(client->flush(60s));

    EXPECT_EQ(names(receiver.events()), (std::vector<std::string>{"e0", "e4", "e5", "e6", "e7", "e8"}));
    EXPECT_EQ(client->stats().overflowed, 3u);
}

// The first-send hold of a start: nothing leaves until it ends, then the
// work before the first send runs once, before any batch, and everything
// queued arrives in order.
enum class HoldEnd { StartSending, Flush, Shutdown, Expiry };

struct HoldCase {
    const char* name;
    HoldEnd end;
};

// Lets GoogleTest print the case's name in its messages instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const HoldCase& c) { return os << c.name; }

class FirstSendHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(FirstSendHold, KeepsBatchesUntilItEndsThenRunsTheWorkBeforeThem) {
    std::atomic<int> prepared{0};
    std::atomic<bool> batch_before_work{false};
    ReceiverOptions ro;
    ro.on_event = [&](const Json&) {
        // Runs as events reach the receiver, so it notes the order at that moment; counts read
        // after the test's sends could not tell which came first.
        if (prepared == 0) batch_before_work = true;
    };
    LocalReceiver receiver(ro);
    auto o = options_for(receiver.host());
    const bool expires = GetParam().end == HoldEnd::Expiry;
    // An hour is far longer than the test waits, so in those cases the hold can end only through
    // the call under test. The expiry case makes no such call and lets 300 ms run out.
    o.first_send_hold = expires ? 300ms : std::chrono::milliseconds(std::chrono::hours(1));
    o.before_first_send = [&] { ++prepared; };
    auto client = make_client(o);
    for (int i = 0; i < 3; ++i) client->capture("held_" + std::to_string(i), Json::object());

    // Left out for expiry: on a loaded machine the 300 ms hold could be over before the checks are
    // made.
    if (!expires) {
        // A sender that didn't hold would have sent by now.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(receiver.request_count(), 0u);
        EXPECT_EQ(prepared, 0);
    }
    switch (GetParam().end) {
        case HoldEnd::StartSending:
            client->start_sending();
            // start_sending() doesn't wait for delivery, so the test has to. The flush and
            // shutdown cases need no such wait, because those calls return after the sending.
            ASSERT_TRUE(receiver.wait_for_events(3, 60s));
            break;
        case HoldEnd::Flush:
            ASSERT_TRUE(client->flush(60s));
            break;
        case HoldEnd::Shutdown:
            client->shutdown();
            break;
        case HoldEnd::Expiry:
            ASSERT_TRUE(receiver.wait_for_events(3, 60s));
            break;
    }
    EXPECT_EQ(names(receiver.events()), (std::vector<std::string>{"held_0", "held_1", "held_2"}));
    EXPECT_EQ(prepared, 1);
    EXPECT_FALSE(batch_before_work);
    client->start_sending();  // after the hold: nothing changes
    client->capture("later", Json::object());
    // After a shutdown the client sends nothing more, so there the later event isn't expected. In
    // the other cases it makes 3 + 1 = 4.
    if (GetParam().end != HoldEnd::Shutdown) {
        ASSERT_TRUE(client->flush(60s));
        EXPECT_EQ(receiver.events().size(), 4u);
    }
    EXPECT_EQ(prepared, 1);
}

// The last argument turns each case into part of a test name, which may hold only letters, digits
// and underscores; new case names must keep to that.
INSTANTIATE_TEST_SUITE_P(Ends, FirstSendHold,
                         ::testing::Values(HoldCase{"start_sending", HoldEnd::StartSending}, HoldCase{"flush", HoldEnd::Flush},
                                           HoldCase{"shutdown", HoldEnd::Shutdown}, HoldCase{"expiry", HoldEnd::Expiry}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// key and host say which of the two settings is present; each case leaves out one, since either
// gap must turn sending off.
struct DisabledCase {
    const char* name;
    bool key;
    bool host;
};

std::ostream& operator<<(std::ostream& os, const DisabledCase& c) { return os << c.name; }

class SendingOff : public ::testing::TestWithParam<DisabledCase> {};

TEST_P(SendingOff, EventsAreFormedAndDropped) {
    LocalReceiver receiver;
    auto client = make_client(options_for(GetParam().host ? receiver.host() : "", GetParam().key ? "phc_k" : ""));
    EXPECT_FALSE(client->sending_enabled());
    for (int i = 0; i < 3; ++i) client->capture("quiet", Json{{"i", i}});
    ASSERT_TRUE(client->flush(60s));
    EXPECT_EQ(receiver.request_count(), 0u);
    const auto s = client->stats();
    EXPECT_EQ(s.recorded, 3u);
    // With no host the client doesn't know the receiver's address, so a request count of 0 says
    // little in that case; this counter shows that the events were dropped on purpose.
    EXPECT_EQ(s.unsent, 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendingOff,
                         ::testing::Values(DisabledCase{"no_key", false, true}, DisabledCase{"no_host", true, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(PosthogClientShutdown, SendsEverythingQueuedBeforeStopping) {
    LocalReceiver receiver;
    auto client = make_client(options_for(receiver.host()));
    for (int i = 0; i < 250; ++i) client->capture("queued", Json{{"i", i}});
    // There is no flush before this, so the shutdown itself has to deliver all 250 events before
    // it returns.
    client->shutdown();
    EXPECT_EQ(receiver.events().size(), 250u);
    client->capture("after_shutdown", Json::object());
    client->shutdown();  // twice is fine
    EXPECT_EQ(receiver.events().size(), 250u);
    // Recorded after the stop, the event is neither queued nor counted as undelivered; it is
    // counted as unsent, as when sending is off.
    EXPECT_EQ(client->stats().unsent, 1u);
}

// Bounded exit: the shutdown deadline is 0.8 s. Each case below is set up so
// that an exit not held to it would take a minute or more (back-offs and send
// time limits of 60 s and up, or forever); the bound only tells the two apart
// and leaves a loaded 2-core sanitizer build ample room.
constexpr auto kExitBound = 30s;
constexpr auto kLongerThanTheBound = 60s;

TEST(PosthogClientShutdown, HostDownDoesNotDelayExit) {
    testing::RefusingHost down;
    auto o = options_for(down.host());
    o.first_retry_delay = kLongerThanTheBound;  // only the drain's own retries fit before the deadline
    o.max_retry_delay = kLongerThanTheBound;
    auto client = make_client(o);
    for (int i = 0; i < 500; ++i) client->capture("lost", Json::object());
    const auto start = std::chrono::steady_clock::now();
    client->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kExitBound);
    const auto s = client->stats();
    EXPECT_EQ(s.sent, 0u);
    // Every event is accounted for, including those behind the batch being tried when time ran
    // out.
    EXPECT_EQ(s.undelivered, 500u);
}

TEST(PosthogClientShutdown, HostThatNeverAnswersIsCutOffAtTheDeadline) {
    testing::SilentHost silent;
    auto o = options_for(silent.host());
    // 120 s, four times the bound: if the shutdown waited for the send to time out by itself, the
    // test would fail.
    o.send_time_limit = 2 * kLongerThanTheBound;  // a send already waiting must still be cut off
    auto client = make_client(o);
    client->capture("stuck", Json::object());
    // Makes sure the send is under way before the shutdown begins; otherwise the test might only
    // see an idle client stop.
    ASSERT_TRUE(silent.wait_for_connection(kExitBound));
    for (int i = 0; i < 300; ++i) client->capture("behind", Json::object());
    const auto start = std::chrono::steady_clock::now();
    client->shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kExitBound);
    // The limit is read from default options because options_for leaves that field alone. A
    // shutdown that gave up at once would pass the upper bound but fail here.
    EXPECT_GE(took, ClientOptions().shutdown_time_limit) << "it did wait for an answer until the deadline";
    EXPECT_EQ(client->stats().undelivered, 301u);
    EXPECT_TRUE(silent.wait_until_clients_closed(kExitBound)) << "the send in flight was cancelled, not left hanging";
}

// A failure during the final flush: the first try of the batch after the
// one in flight when shutdown began is reset or answered 503. The batch is
// tried again at once, in its place.
struct DrainFault {
    const char* name;
    bool reset;  // else answered 503
};

std::ostream& operator<<(std::ostream& os, const DrainFault& c) { return os << c.name; }

class FailureWhileDraining : public ::testing::TestWithParam<DrainFault> {};

TEST_P(FailureWhileDraining, IsTriedAgainAtOnceAndNothingLaterOvertakesIt) {
    const bool reset = GetParam().reset;
    Gate gate;
    std::atomic<int> answered{0};
    ReceiverOptions o;
    o.reply_status = [&](const Json&) {
        const int n = answered++;
        if (n == 0) return gate.wait_first();
        // With a 503, request 1 is first_failure, refused, request 2 is its retry and request 3 is
        // behind_it. With a reset, the failed try doesn't reach this handler, so request 1 is
        // already the retry and must get 200.
        return n == 1 && !reset ? 503 : 200;
    };
    LocalReceiver receiver(o);
    // Stands between client and receiver and cuts the connection numbered 1. Numbering starts at
    // 0, so the one carrying in_flight gets through.
    testing::ResettingFront front(receiver.port(), [reset](int connection) { return reset && connection == 1; });
    auto opts = options_for(front.host());
    // One event per batch, so the fault hits first_failure alone and an overtaking behind_it would
    // show in the order of arrival.
    opts.max_batch_events = 1;
    opts.first_retry_delay = kLongerThanTheBound;  // only the drain's own retry can save it in time
    opts.max_retry_delay = kLongerThanTheBound;
    // Wide enough for the 300 ms hold and the retry even on a slow machine, yet half of one
    // ordinary back-off.
    opts.shutdown_time_limit = kExitBound;
    auto client = make_client(opts);

    client->capture("in_flight", Json::object());
    while (receiver.batches().empty()) std::this_thread::sleep_for(2ms);
    client->capture("first_failure", Json::object());
    client->capture("behind_it", Json::object());
    // The held batch is answered once shutdown is draining.
    std::thread releaser([&] {
        // shutdown() blocks this test's thread, so the gate has to be opened from another one,
        // after a pause that gives the shutdown time to begin.
        std::this_thread::sleep_for(300ms);
        gate.release();
    });
    client->shutdown();
    // Must come before the thread object goes out of scope: destroying a std::thread that is still
    // joinable ends the process.
    releaser.join();

    EXPECT_EQ(names(receiver.events()), (std::vector<std::string>{"in_flight", "first_failure", "behind_it"}));
    EXPECT_EQ(front.resets(), reset ? 1 : 0);
    const auto s = client->stats();
    EXPECT_EQ(s.sent, 3u);
    EXPECT_EQ(s.undelivered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureWhileDraining,
                         ::testing::Values(DrainFault{"connection_reset", true}, DrainFault{"server_error", false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(PosthogClientShutdown, ServerThatKeepsFailingIsTriedAFewTimesPerBatchWithinTheDeadline) {
    ReceiverOptions o;
    o.reply_status = [](const Json&) { return 503; };
    LocalReceiver receiver(o);
    auto opts = options_for(receiver.host());
    opts.first_retry_delay = kLongerThanTheBound;
    opts.max_retry_delay = kLongerThanTheBound;
    auto client = make_client(opts);
    for (int i = 0; i < 300; ++i) client->capture("refused_by_a_sick_server", Json::object());
    const auto start = std::chrono::steady_clock::now();
    client->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kExitBound);
    EXPECT_EQ(client->stats().undelivered, 300u);
    for (const auto& [uuid, times] : deliveries(receiver)) {
        // The 60 s back-off leaves room for one ordinary try of a batch before the shutdown; the
        // final flush may then add up to max_attempts more.
        EXPECT_LE(times, 1 + opts.max_attempts) << uuid << " was hammered at the end";
    }
}

}  // namespace
}  // namespace kavri::analytics
