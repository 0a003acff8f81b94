#pragma once
// The system's fonts read on a thread of their own while the window is
// built. Reading them (off Windows: fontconfig's configuration and its
// caches) is the largest single step of a start, and it waits for nothing
// the window does. Qt's font database is thread-safe: it reads the fonts
// once, under its own lock, so the window's first text waits for the thread
// instead of reading them a second time.

#include <thread>

namespace kavri::shell {

class FontWarmup {
public:
    // Starts the reading; the application object must exist. Windows reads
    // nothing ahead: there Qt makes its font database on first use, outside
    // the lock.
    FontWarmup();
    // Waits for the reading to end.
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

    // Waits for the reading to end; by the window's first paint it has.
    void wait();

private:
    std::thread reading_;
};

}  // namespace kavri::shell
