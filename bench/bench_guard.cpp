// What the guard costs a connect: the engine's proxy-mode start of the staged
// devcore without the guard and the record, with the record only, and with
// both; the guard's start on its own; and the memory it takes, as the guard
// process's resident set and what starting it adds to the client's.
#include "backend/xray_backend.h"
#include "platform/proxy_guard.h"
#include "support/children_process_table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

using namespace kavri;

namespace {

const Json kServer = Json{{"name", "bench"}, {"ip_address", "127.0.0.9"}};
const std::string kLink = "vless://bench-user@h:443?sni=s.example&fp=chrome&pbk=PUBKEY&sid=ab";
const std::filesystem::path kGuard = KAVRIVPN_BENCH_STAGE_DIR "/kavrivpn-guard";

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavri-bench-guard-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return dir;
}

// One field of /proc/<pid>/smaps_rollup, in KiB.
long memory_kib(long pid, const std::string& field) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == field + ":") {
            rollup >> value;
            return value;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

long rss_kib(long pid) { return memory_kib(pid, "Rss"); }

// The guard is up once it runs its own program and sleeps in its read.
void await_guard_ready(long pid) {
    for (int i = 0; i < 20000; ++i) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        wchan >> pid_text >> name >> state;
        if (!ec && exe.filename() == "kavrivpn-guard" && state == "S") return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

enum Variant { Bare = 0, RecordOnly = 1, GuardAndRecord = 2 };

// Sweep, build, spawn, configuration written, proxy switched on: a connect
// as the GUI thread sees it.
void BM_ConnectProxyMode(benchmark::State& state) {
    EngineFacilities f = EngineFacilities::system_defaults();
    f.process_table = std::make_shared<test::ChildrenProcessTable>();
    f.guard_program.clear();
    f.proxy_record.clear();
    if (state.range(0) >= RecordOnly) f.proxy_record = scratch() / "system_proxy.json";
    if (state.range(0) == GuardAndRecord) f.guard_program = kGuard;
    XrayBackend engine(f);
    engine.set_log_callback([](const std::string&) {});
    for (auto _ : state) {
        engine.kill_existing_xray_processes();
        const auto config = engine.generate_xray_config_from_server(kServer, kLink);
        benchmark::DoNotOptimize(engine.run(*config, "proxy"));
        state.PauseTiming();
        engine.stop_xray();  // switches the proxy off: the guard is released
        state.ResumeTiming();
    }
}

// The guard's own share: start, hand over the value, release.
void BM_GuardStartAndRelease(benchmark::State& state) {
    for (auto _ : state) {
        auto guard = platform::ProxyGuard::start(kGuard);
        guard->watch_proxy("127.0.0.1:8080");
    }
}

// Resident memory: the guard process once it waits, and the client's growth
// from starting one (its reaper thread, the channel).
void BM_GuardMemory(benchmark::State& state) {
    long guard_kib = 0, guard_private_kib = 0, client_kib = 0;
    for (auto _ : state) {
        const long before = rss_kib(::getpid());
        auto guard = platform::ProxyGuard::start(kGuard);
        guard->watch_proxy("127.0.0.1:8080");
        await_guard_ready(guard->pid());
        guard_kib = rss_kib(guard->pid());
        guard_private_kib =
            memory_kib(guard->pid(), "Private_Clean") + memory_kib(guard->pid(), "Private_Dirty");
        client_kib = rss_kib(::getpid()) - before;
    }
    state.counters["guard_rss_kib"] = static_cast<double>(guard_kib);
    state.counters["guard_private_kib"] = static_cast<double>(guard_private_kib);
    state.counters["client_added_kib"] = static_cast<double>(client_kib);
}

}  // namespace

BENCHMARK(BM_ConnectProxyMode)->Arg(Bare)->Arg(RecordOnly)->Arg(GuardAndRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardStartAndRelease)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The real GSettings, in a keyfile of the benchmark's own; the core
    // path resolves from the staged client folder.
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", (scratch() / "config").c_str(), 1);
    std::filesystem::create_directories(scratch() / "config");
    std::filesystem::current_path(KAVRIVPN_BENCH_STAGE_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}
