#pragma once
// Start-up figures read from inside a process once its event loop is idle:
// the time since the kernel started the process (so dynamic loading and
// static initialisation count) and the resident memory.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Only the client takes pictures (they use its widgets); the minimal
// program beside it links nothing but Qt.
#ifdef KAVRIVPN_STARTUP_PROBE
#include "window_pictures.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <ctime>
#include <unistd.h>

namespace kavri::bench {

// Wall-clock time in nanoseconds; the runner subtracts the moment it
// launched the program, which is finer than the kernel's tick-based start time.
inline long long realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// With KAVRIVPN_BENCH_PHASES set, writes when a start-up phase ended
// (milliseconds of wall time and of the process's CPU time) to standard error.
inline void phase(const char* name) {
    static const bool on = std::getenv("KAVRIVPN_BENCH_PHASES") != nullptr;
    if (on) {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::fprintf(stderr, "phase %-22s wall %lld cpu %.2f\n", name, realtime_ns() / 1000000LL,
                     static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6);
    }
}

inline double seconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22 (starttime) counts clock ticks after boot; fields after the
    // command name, which may hold blanks, start behind the last ')'.
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of every thread of the process so far, in nanoseconds: less
// sensitive to a loaded machine than the wall clock.
inline long long process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Waits for the first paint of any widget (the window's first backing-store
// sync), then for the loop to have processed everything pending after it (a
// zero timer fires only when the queue is empty), waits `settle_ms` for memory
// to settle, prints "idle_ns=<realtime> rss_kib=<n> window_paints=<n> later_window_paints=<n> cpu_ns=<n>"
// and quits. `cpu_ns` is the process's CPU time up to idle; the settling time
// can be shortened with KAVRIVPN_BENCH_SETTLE_MS (a profiler run that should
// stop at idle sets it to 0).
// A zero timer started right after show() fires before anything is painted,
// so it would leave out the first paint a user waits for. `window_paints`
// counts the paints of top-level widgets (whole-window paints) until idle,
// `later_window_paints` those in the settling time after it.
// With KAVRIVPN_BENCH_PICTURES=<folder>, saves pictures of every tab at idle
// instead (window_pictures.h).
// Call it before show().
inline void report_when_idle_after_first_paint(int settle_ms = 500) {
    if (const char* settle = std::getenv("KAVRIVPN_BENCH_SETTLE_MS")) settle_ms = std::atoi(settle);
    class FirstPaintWatch : public QObject {
    public:
        explicit FirstPaintWatch(int settle_ms) : QObject(QCoreApplication::instance()), settle_ms_(settle_ms) {
            QCoreApplication::instance()->installEventFilter(this);
            // Nothing painted at all would otherwise hang the runner.
            QTimer::singleShot(20000, this, [] {
                std::printf("error=no_paint\n");
                std::fflush(stdout);
                std::_Exit(1);
            });
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType()) {
                if (static_cast<QWidget*>(watched)->isWindow()) ++(idle_at_ == 0 ? paints_ : later_paints_);
                if (!waiting_) {
                    waiting_ = true;
                    QTimer::singleShot(0, this, [this] {
                        idle_at_ = realtime_ns();
                        cpu_at_idle_ = process_cpu_ns();
#ifdef KAVRIVPN_STARTUP_PROBE
                        if (const char* pictures = std::getenv("KAVRIVPN_BENCH_PICTURES")) {
                            save_tab_pictures(QString::fromLocal8Bit(pictures));
                            return;
                        }
#endif
                        QTimer::singleShot(settle_ms_, this, [this] {
                            std::printf("idle_ns=%lld rss_kib=%ld window_paints=%d later_window_paints=%d cpu_ns=%lld\n",
                                        idle_at_, resident_kib(), paints_, later_paints_, cpu_at_idle_);
                            std::fflush(stdout);
                            std::_Exit(0);
                        });
                    });
                }
            }
            return false;
        }

    private:
        int settle_ms_;
        bool waiting_ = false;
        int paints_ = 0;
        int later_paints_ = 0;
        long long idle_at_ = 0;
        long long cpu_at_idle_ = 0;
    };
    new FirstPaintWatch(settle_ms);
}

}  // namespace kavri::bench
