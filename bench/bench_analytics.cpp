// Analytics costs that matter to the rest of the client:
//  - record_event on the caller's thread (the GUI thread calls it constantly);
//  - a burst from four threads reaching PostHog with nothing lost;
//  - how much a PostHog that accepts connections but never answers adds to
//    the process's exit.
// Everything talks to 127.0.0.1 only: a local PostHog receiver, or a socket
// that listens and never answers.
#include "analytics/analytics.h"
#include "analytics/posthog_client.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "posthog_receiver/posthog_receiver.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kavri::Json;
using kavri::analytics::ClientOptions;
using kavri::analytics::PosthogClient;
using kavri::posthog_receiver::LocalReceiver;

// Listens on 127.0.0.1 and never accepts: connections complete in the
// kernel's backlog and then wait for an answer that never comes.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 128);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentHost() { ::close(fd_); }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

ClientOptions options_for(const std::string& host) {
    ClientOptions o;
    o.api_key = "phc_bench_key";
    o.host = host;
    o.distinct_id = "4815162342";
    return o;
}

// A receiver that only counts: the caller-side benchmarks record millions of
// events, more than LocalReceiver should keep in memory.
struct CountingReceiver {
    httplib::Server server;
    std::atomic<long long> events{0};
    int port = 0;
    std::thread thread;
    CountingReceiver() {
        kavri::posthog_receiver::ReceiverOptions o;
        o.on_event = [this](const Json&) { ++events; };
        kavri::posthog_receiver::mount(server, "", o);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port); }
    ~CountingReceiver() {
        // stop() does nothing until the loop runs.
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
        server.stop();
        thread.join();
    }
};

CountingReceiver& facility_receiver() {
    static CountingReceiver* receiver = [] {
        auto* r = new CountingReceiver;
        // The process-wide facility, set up as the client does at start-up.
        const auto appdata = std::filesystem::temp_directory_path() / "kavri-bench-analytics";
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("KAVRIVPN_CONFIG", "/nonexistent/kavrivpn.ini", 1);
        ::setenv("KAVRIVPN_POSTHOG_KEY", "phc_bench_key", 1);
        ::setenv("KAVRIVPN_POSTHOG_HOST", r->host().c_str(), 1);
        kavri::set_line_sink([](std::string_view) {});
        kavri::analytics::setup_backend_module(kavri::Settings::load());
        return r;
    }();
    return *receiver;
}

void BM_RecordEvent_NoProperties(benchmark::State& state) {
    facility_receiver();
    for (auto _ : state) kavri::analytics::record_event("tray_icon_single_clicked");
}
BENCHMARK(BM_RecordEvent_NoProperties)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_RecordEvent_TwoProperties(benchmark::State& state) {
    facility_receiver();
    for (auto _ : state) {
        kavri::analytics::record_event("vpn_started", Json{{"server", "Amsterdam-1"}, {"mode", "proxy"}});
    }
}
BENCHMARK(BM_RecordEvent_TwoProperties)->Repetitions(10)->ReportAggregatesOnly(true);

// Google Benchmark's time of a run with threads is the run's wall time over
// the calls of all four threads together; what one caller waits per call is
// its own wall time over its own calls, the counter "caller_ns" (the mean
// of the four callers).
void BM_RecordEvent_FourThreads(benchmark::State& state) {
    facility_receiver();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        kavri::analytics::record_event("xray_output_started", Json{{"line", state.iterations()}});
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["caller_ns"] =
        benchmark::Counter(ns / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RecordEvent_FourThreads)->Threads(4)->Repetitions(5)->ReportAggregatesOnly(true);

// 4 threads x 10,000 events from record to the receiver's hands.
void BM_FourThreadsReachReceiver(benchmark::State& state) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10000;
    for (auto _ : state) {
        LocalReceiver receiver;
        PosthogClient client(options_for(receiver.host()), nullptr);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&client, t] {
                for (int i = 0; i < kPerThread; ++i) client.capture("tick", Json{{"thread", t}, {"seq", i}});
            });
        }
        for (auto& th : threads) th.join();
        const bool all = receiver.wait_for_events(kThreads * kPerThread, 60s);
        const auto took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        const auto s = client.stats();
        state.counters["received"] = static_cast<double>(receiver.events().size());
        state.counters["lost"] = static_cast<double>(kThreads * kPerThread) - static_cast<double>(receiver.events().size());
        state.counters["overflowed"] = static_cast<double>(s.overflowed);
        if (!all || s.overflowed != 0) {
            state.SkipWithError("events were lost");
            break;
        }
    }
}
BENCHMARK(BM_FourThreadsReachReceiver)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 1,000 events a second for 10 s from the GUI thread's pace, through the
// real HTTP transport to a local receiver: nothing may be dropped or lost.
void BM_SustainedThousandPerSecond(benchmark::State& state) {
    constexpr int kEvents = 10000;
    for (auto _ : state) {
        CountingReceiver receiver;
        PosthogClient client(options_for(receiver.host()), nullptr);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kEvents; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
            client.capture("xray_output_started", Json{{"line", i}});
        }
        const bool drained = client.flush(60s);
        const auto s = client.stats();
        state.counters["recorded"] = static_cast<double>(s.recorded);
        state.counters["received"] = static_cast<double>(receiver.events.load());
        state.counters["overflowed"] = static_cast<double>(s.overflowed);
        if (!drained || s.overflowed != 0 || receiver.events.load() != kEvents) {
            state.SkipWithError("events were dropped or lost");
            break;
        }
    }
}
BENCHMARK(BM_SustainedThousandPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// A burst of 220,000 events from four threads as fast as they can: what the
// queue (50,000) can't hold is dropped, oldest first, and told once.
void BM_BurstFromFourThreads(benchmark::State& state) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 55000;
    for (auto _ : state) {
        CountingReceiver receiver;
        std::atomic<int> reports{0};
        std::atomic<uint64_t> reported{0};
        auto options = options_for(receiver.host());
        options.on_burst_dropped = [&](uint64_t dropped) {
            ++reports;
            reported += dropped;
        };
        PosthogClient client(options, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&client, t] {
                for (int i = 0; i < kPerThread; ++i) client.capture("tick", Json{{"thread", t}, {"seq", i}});
            });
        }
        for (auto& th : threads) th.join();
        client.flush(120s);
        // The report comes once the queue is empty.
        for (int i = 0; i < 1000 && reports == 0 && client.stats().overflowed != 0; ++i) std::this_thread::sleep_for(5ms);
        const auto s = client.stats();
        state.counters["recorded"] = static_cast<double>(s.recorded);
        state.counters["received"] = static_cast<double>(receiver.events.load());
        state.counters["overflowed"] = static_cast<double>(s.overflowed);
        state.counters["overflowed_pct"] = 100.0 * static_cast<double>(s.overflowed) / static_cast<double>(s.recorded);
        state.counters["reports"] = reports.load();
        state.counters["reported"] = static_cast<double>(reported.load());
        if (s.overflowed != 0 && (reports != 1 || reported != s.overflowed)) {
            state.SkipWithError("a burst's drops were not told once");
            break;
        }
    }
}
BENCHMARK(BM_BurstFromFourThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

// shutdown() with 200 events queued: PostHog reachable vs. a host that
// accepts and never answers. The difference is what a hung PostHog adds to
// quitting.
template <bool kSilent>
void BM_Shutdown(benchmark::State& state) {
    for (auto _ : state) {
        LocalReceiver receiver;
        SilentHost silent;
        PosthogClient client(options_for(kSilent ? silent.host() : receiver.host()), nullptr);
        for (int i = 0; i < 200; ++i) client.capture("app_exit", Json{{"i", i}});
        const auto start = std::chrono::steady_clock::now();
        client.shutdown();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["sent"] = static_cast<double>(client.stats().sent);
    }
}
void BM_Shutdown_PostHogReachable(benchmark::State& state) { BM_Shutdown<false>(state); }
void BM_Shutdown_PostHogNeverAnswers(benchmark::State& state) { BM_Shutdown<true>(state); }
BENCHMARK(BM_Shutdown_PostHogReachable)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shutdown_PostHogNeverAnswers)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
