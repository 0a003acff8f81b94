// Engine costs on the connect path: one configuration build, and a start of
// the staged devcore through `run` beside a bare spawn of the same program.
#include "bench_support.h"

#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "platform/child_process.h"
#include "support/children_process_table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

using namespace kavri;

namespace {

const Json kServer = Json{{"name", "bench"}, {"ip_address", "127.0.0.9"}};
const std::string kLink = "vless://bench-user@h:443?sni=s.example&fp=chrome&pbk=PUBKEY&sid=ab";

EngineFacilities bench_facilities() {
    EngineFacilities f = EngineFacilities::system_defaults();
    f.process_table = std::make_shared<test::ChildrenProcessTable>();  // never another program's processes
    return f;
}

void BM_ConfigBuild(benchmark::State& state) {
    XrayBackend engine(bench_facilities());
    engine.set_log_callback([](const std::string&) {});
    for (auto _ : state) benchmark::DoNotOptimize(engine.generate_xray_config_from_server(kServer, kLink));
}

void BM_Sweep(benchmark::State& state) {
    XrayBackend engine(bench_facilities());
    for (auto _ : state) engine.kill_existing_xray_processes();
}

void BM_SweepSystemList(benchmark::State& state) {
    auto table = platform::system_process_table();
    for (auto _ : state) benchmark::DoNotOptimize(table->list());
}

void stop_core(XrayBackend& engine) { engine.stop_xray(); }

// Sweep, build, spawn, configuration written: what a connect costs the GUI thread.
void BM_RunDevcore(benchmark::State& state, const char* mode) {
    XrayBackend engine(bench_facilities());
    engine.set_log_callback([](const std::string&) {});
    for (auto _ : state) {
        engine.kill_existing_xray_processes();
        const auto config = engine.generate_xray_config_from_server(kServer, kLink);
        benchmark::DoNotOptimize(engine.run(*config, mode));
        state.PauseTiming();
        stop_core(engine);
        state.ResumeTiming();
    }
}

// The same start without the sweep: what the engine adds to a bare spawn.
void BM_RunDevcoreWithoutSweep(benchmark::State& state) {
    XrayBackend engine(bench_facilities());
    engine.set_log_callback([](const std::string&) {});
    for (auto _ : state) {
        const auto config = engine.generate_xray_config_from_server(kServer, kLink);
        benchmark::DoNotOptimize(engine.run(*config, "other"));
        state.PauseTiming();
        stop_core(engine);
        state.ResumeTiming();
    }
}

void BM_BareSpawn(benchmark::State& state) {
    XrayBackend engine(bench_facilities());
    engine.set_log_callback([](const std::string&) {});
    const std::string text = serialise_config(*engine.generate_xray_config_from_server(kServer, kLink));
    for (auto _ : state) {
        auto core = platform::ChildProcess::start(XRAY_PATH, {"-config", "stdin:"});
        core->write_input(text);
        core->close_input();
        state.PauseTiming();
        core->request_termination();
        core->wait_for_exit(std::chrono::seconds(5));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_Sweep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SweepSystemList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigBuild)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareSpawn)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunDevcore, proxy_mode, "proxy")
    ->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunDevcoreWithoutSweep)
    ->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunDevcore, other_mode, "other")
    ->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Lines are dropped; GSettings goes to a throw-away keyfile, the staged
    // tree is the working directory as for the client.
    set_line_sink([](std::string_view) {});
    const auto dir = kavri::bench::use_throwaway_settings_and_stage(KAVRIVPN_BENCH_STAGE_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
