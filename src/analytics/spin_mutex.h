#pragma once
// A lock for the analytics queue, which every thread of the client takes for
// a few dozen nanoseconds per recorded event. Waiting callers spin briefly
// instead of sleeping in the kernel: with several threads recording at once
// a sleeping lock made each wait a system call and a context switch, many
// times longer than the work it guarded. A holder that was preempted is
// waited for by yielding, not by spinning on.

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kavri::analytics {

class SpinMutex {
public:
    void lock() {
        for (int spins = 0; !try_lock(); ++spins) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins++ < kSpinsBeforeYield) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpinsBeforeYield = 200;
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }
    std::atomic<bool> locked_{false};
};

}  // namespace kavri::analytics
