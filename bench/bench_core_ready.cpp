// What waiting for the core to come up costs a connect. For each core (the
// staged devcore, and devcore told to take 200 ms before it binds) it times,
// over many starts:
//   bare spawn   - the core started and its configuration written, nothing
//                  waited for (what a start cost before the readiness wait);
//   listening    - the same start followed by a tight loop of connection
//                  attempts until the HTTP inbound accepts: when the core
//                  really listens, seen from outside as early as possible;
//   engine run   - XrayBackend::run, readiness wait included (mode "other":
//                  no system proxy write, which is timed elsewhere);
//   exit noticed - from SIGKILL of a running core to the engine's report.
// The wait's own overhead is "engine run" minus "listening": the time the
// engine needs beyond the core's own time to listen.
#include "bench_support.h"

#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "platform/child_process.h"
#include "platform/port_probe.h"
#include "support/children_process_table.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace kavri;
using Clock = std::chrono::steady_clock;

namespace {

const Json kServer = Json{{"name", "bench"}, {"ip_address", "127.0.0.9"}};
const std::string kLink = "vless://bench-user@h:443?sni=s.example&fp=chrome&pbk=PUBKEY&sid=ab";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench::Figures;

void print(const char* core, const char* what, const Figures& f) {
    std::printf("| %s | %s | %.2f | %.2f | %.2f |\n", core, what, f.min(), f.median(), f.max());
}

EngineFacilities facilities() {
    EngineFacilities f = EngineFacilities::system_defaults();
    f.process_table = std::make_shared<test::ChildrenProcessTable>();  // never another program's processes
    return f;
}

struct ExitWait {
    std::mutex mutex;
    std::condition_variable changed;
    bool seen = false;
    Clock::time_point at;
};

void measure(const char* core_name, int runs) {
    XrayBackend engine(facilities());
    engine.set_log_callback([](const std::string&) {});
    auto exit_wait = std::make_shared<ExitWait>();
    engine.set_core_exit_callback([exit_wait](const CoreExit&) {
        std::lock_guard<std::mutex> lock(exit_wait->mutex);
        exit_wait->seen = true;
        exit_wait->at = Clock::now();
        exit_wait->changed.notify_all();
    });
    Figures bare, listening, run, overhead, noticed;
    for (int i = 0; i < runs; ++i) {
        // Bare spawn, then the tight loop until the port accepts.
        const auto config = engine.generate_xray_config_from_server(kServer, kLink);
        const int port = *engine.current_http_port();
        const std::string text = serialise_config(*config);
        const auto start = Clock::now();
        auto core = platform::ChildProcess::start(XRAY_PATH, {"-config", "stdin:"});
        core->write_input(text);
        core->close_input();
        bare.values.push_back(ms_since(start));
        while (!platform::loopback_accepts(port)) {
        }
        listening.values.push_back(ms_since(start));
        core->request_termination();
        core->wait_for_exit(std::chrono::seconds(5));

        // The engine's start with its readiness wait, on a fresh configuration.
        const auto again = engine.generate_xray_config_from_server(kServer, kLink);
        const auto run_start = Clock::now();
        const std::string result = engine.run(*again, "other");
        run.values.push_back(ms_since(run_start));
        if (result != "xray_started_proxy") {
            std::fprintf(stderr, "run %d gave %s\n", i, result.c_str());
            std::exit(1);
        }
        overhead.values.push_back(run.values.back() - listening.values.back());

        // Its exit, unasked for.
        {
            std::lock_guard<std::mutex> lock(exit_wait->mutex);
            exit_wait->seen = false;
        }
        long pid = 0;
        for (const auto& entry : test::ChildrenProcessTable().list()) pid = entry.pid;  // the only child
        const auto kill_at = Clock::now();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        std::unique_lock<std::mutex> lock(exit_wait->mutex);
        exit_wait->changed.wait_for(lock, std::chrono::seconds(10), [&] { return exit_wait->seen; });
        noticed.values.push_back(std::chrono::duration<double, std::milli>(exit_wait->at - kill_at).count());
        lock.unlock();
        engine.stop_xray();
    }
    print(core_name, "bare spawn", bare);
    print(core_name, "listening (bare spawn + tight connect loop)", listening);
    print(core_name, "engine run with the readiness wait", run);
    print(core_name, "run minus listening, per start", overhead);
    print(core_name, "exit noticed after SIGKILL", noticed);
    std::printf("| %s | median run minus median listening | | %.2f | |\n", core_name,
                run.median() - listening.median());
}

using bench::load_average;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    set_line_sink([](std::string_view) {});
    const auto dir = kavri::bench::use_throwaway_settings_and_stage(KAVRIVPN_BENCH_STAGE_DIR);

    std::printf("%d starts per core, load average %.1f at start\n\n", runs, load_average());
    std::printf("| core | what | min ms | median ms | max ms |\n|---|---|---|---|---|\n");
    ::unsetenv("DEVCORE_BIND_DELAY_MS");
    measure("devcore", runs);
    ::setenv("DEVCORE_BIND_DELAY_MS", "200", 1);
    measure("devcore, 200 ms to bind", runs);
    std::printf("\nload average %.1f at the end\n", load_average());
    std::filesystem::remove_all(dir);
    return 0;
}
