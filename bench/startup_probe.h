#pragma once
// Start-up figures read from inside a process once its event loop is idle:
// the time since the kernel started the process (so dynamic loading and
// static initialisation count) and the resident memory.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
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

inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Once the loop has processed everything pending (a zero timer fires only
// when the queue is empty), wait `settle_ms` for memory to settle, print
// "idle_ns=<realtime> rss_kib=<n>" and quit.
inline void report_when_idle(int settle_ms = 500) {
    QTimer::singleShot(0, [settle_ms] {
        const long long idle_at = realtime_ns();
        QTimer::singleShot(settle_ms, [idle_at] {
            std::printf("idle_ns=%lld rss_kib=%ld\n", idle_at, resident_kib());
            std::fflush(stdout);
            std::_Exit(0);
        });
    });
}

}  // namespace kavri::bench
