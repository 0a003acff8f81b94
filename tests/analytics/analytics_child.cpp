// A small program that uses the analytics facility the way the client does,
// so tests can watch what leaves a real process: at exit, after exit hooks,
// and when a failure ends it.
#include "analytics/analytics.h"
#include "common/settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

void exit_hook() {
    // Registered after the facility's set-up, as the application's hooks are.
    kavri::analytics::record_event("app_exit", kavri::Json{{"from", "exit_hook"}});
}

constexpr int kBurst = 150;  // more than one batch
constexpr int kBurstEvents = 60000;  // 10,000 more than the queue holds

void exit_hook_burst() {
    for (int i = 0; i < kBurst; ++i) kavri::analytics::record_event("exit_burst", kavri::Json{{"i", i}});
}

// As the client's exit hooks: registered with std::atexit, and given to the
// facility as the work before its flush; whichever comes first runs it.
void exit_hook_burst_once() {
    static bool ran = false;
    if (ran) return;
    ran = true;
    exit_hook_burst();
}

void print_stats() {
    // Registered before the facility's own hook, so it runs after the final flush.
    const auto s = kavri::analytics::stats();
    std::printf("Stats: recorded=%llu sent=%llu undelivered=%llu\n", static_cast<unsigned long long>(s.recorded),
                static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.undelivered));
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // As the client starts: the HTTP library made ready on a thread of its
    // own while the start goes on, the flush armed before the first hook.
    // Or nothing made ready until the start is over: the hooks exist before
    // the library is loaded (exit_after_sending_deferred).
    const bool background = mode == "exit_after_sending_background";
    const bool deferred = mode == "exit_after_sending_deferred" || mode == "burst";
    if (background || (deferred && mode != "burst")) mode = "exit_after_sending";
    if (mode == "exit_after_sending") std::atexit(print_stats);
    kavri::analytics::setup_backend_module(kavri::Settings::load(), background ? kavri::analytics::Warmup::InBackground
                                                                    : deferred ? kavri::analytics::Warmup::BeforeFirstSend
                                                                               : kavri::analytics::Warmup::Now);
    kavri::analytics::setup_application_module();
    kavri::analytics::record_event("app_start", kavri::Json{{"mode", mode}});

    if (mode == "exit") {
        std::atexit(exit_hook);
        try {
            throw std::out_of_range("server index 7");
        } catch (const std::exception& e) {
            kavri::analytics::record_failure(e);
        }
        return 0;
    }
    if (mode == "exit_after_sending" && deferred) {
        kavri::analytics::set_exit_work(exit_hook_burst_once);
        std::atexit(exit_hook_burst_once);
        kavri::analytics::start_sending();
        if (!kavri::analytics::flush(std::chrono::seconds(60))) return 3;
        return 0;
    }
    if (mode == "exit_after_sending") {
        // The hook comes after the first answer was read, as in the client,
        // whose window and hooks take a while to appear.
        if (!kavri::analytics::flush(std::chrono::seconds(60))) return 3;
        kavri::analytics::arm_exit_flush();
        std::atexit(exit_hook_burst);
        return 0;
    }
    if (mode == "burst") {
        // More than the queue holds while the start holds the sending.
        for (int i = 0; i < kBurstEvents; ++i) kavri::analytics::record_event("burst_event", kavri::Json{{"i", i}});
        kavri::analytics::start_sending();
        // What was kept goes out; then the report of what was not.
        if (!kavri::analytics::flush(std::chrono::seconds(120))) return 3;
        if (!kavri::analytics::flush(std::chrono::seconds(60))) return 3;
        print_stats();
        return 0;
    }
    if (mode == "uncaught") {
        std::thread worker([] { throw std::runtime_error("core reader failed"); });
        worker.join();
        return 0;
    }
    if (mode == "terminate") {
        std::terminate();
    }
    return 2;
}
