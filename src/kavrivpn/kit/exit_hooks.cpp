#include "kavrivpn/kit/exit_hooks.h"

#include "analytics/analytics.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace kavri::shell {
namespace {

// One entry per std::atexit registration. The C runtime calls the
// trampoline once per registration, newest first, so each call takes the
// newest entry; a disarmed entry keeps its place with no work.
struct Entry {
    long id;
    std::function<void()> work;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> stack;
    long next_id = 0;
};

Registry& registry() {
    // Never destroyed: the trampolines run during exit, after static
    // destructors may already have started.
    static Registry* instance = new Registry;
    return *instance;
}

std::atomic<bool> g_exit_started{false};

void run_newest_hook() {
    g_exit_started = true;
    std::function<void()> work;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.stack.empty()) return;
        work = std::move(r.stack.back().work);
        r.stack.pop_back();
    }
    if (work) work();
}

// Every hook left, newest first: the flush registered again after a late
// warm-up runs them all before it sends (analytics::set_exit_work); the
// registrations of the hooks themselves then find the stack empty.
void run_every_hook() {
    for (;;) {
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            if (r.stack.empty()) return;
        }
        run_newest_hook();
    }
}

}  // namespace

bool process_exit_started() { return g_exit_started; }

ExitHook::ExitHook(std::function<void()> work) {
    // The analytics flush runs after every hook (it sends what they record),
    // so it is registered before the first one.
    analytics::arm_exit_flush();
    analytics::set_exit_work(&run_every_hook);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    id_ = r.next_id++;
    r.stack.push_back(Entry{id_, std::move(work)});
    std::atexit(run_newest_hook);
}

ExitHook::~ExitHook() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& entry : r.stack) {
        if (entry.id == id_) entry.work = nullptr;
    }
}

}  // namespace kavri::shell
