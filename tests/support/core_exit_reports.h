#pragma once
// What a receiver of the engine's reports of a core's unasked-for exit
// hears, from whichever thread the engine reports on.

#include "backend/xray_backend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kavri::test {

class CoreExitReports {
public:
    void add(const CoreExit& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        exits_.push_back(e);
        changed_.notify_all();
    }
    std::vector<CoreExit> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exits_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        exits_.clear();
    }
    // A ceiling that only a broken watch reaches.
    bool wait_for_one(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !exits_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CoreExit> exits_;
};

}  // namespace kavri::test
