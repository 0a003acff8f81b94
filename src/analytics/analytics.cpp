#include "analytics/analytics.h"

#include "analytics/event_encoding.h"
#include "analytics/facility.h"
#include "analytics/http_transport.h"
#include "analytics/identifier.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "common/settings.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace kavri::analytics {
namespace {

struct Facility {
    std::mutex mutex;
    std::string user_id;
    std::shared_ptr<PosthogClient> client;
    // The same client for the recording calls, which come from every
    // thread: set once and never replaced or released (the facility is
    // never destroyed), it needs neither the lock nor a reference count.
    std::atomic<PosthogClient*> recording{nullptr};
    bool backend_module_loaded = false;
    std::shared_ptr<Transport> transport;  // installed before set-up
    std::thread warmup;      // the HTTP library made ready off the caller's thread
    bool exit_flush_armed = false;
};

// Leaked on purpose: it must outlive every exit hook and static destructor.
Facility& facility() {
    static Facility* f = new Facility;
    return *f;
}

void shutdown_at_exit() { shutdown(); }

// The program's exit hooks (set_exit_work), run before the flush when the
// flush is registered again after a late warm-up.
std::atomic<void (*)()> g_exit_work{nullptr};

void exit_work_then_shutdown() {
    if (auto* work = g_exit_work.load()) work();
    shutdown();
}

// What a late warm-up built (the TLS library's exit hook, the HTTP library's
// function-local statics) registered its destructors after the exit hooks
// and the flush, so they would run first and the flush would find them
// gone. Registered again now, the hooks and then the flush run before them;
// the earlier registrations then find nothing left to do.
void prepare_http_library_late(bool tls) {
    prepare_http_library(tls);
    std::atexit(exit_work_then_shutdown);
}

bool over_tls(const std::string& host) { return host.rfind("https://", 0) == 0; }

std::string determine_user_id() {
    const auto folder = user_data_dir();
    if (folder.empty()) return one_run_identifier("no per-user data folder (APPDATA is not set)");
    return get_posthog_user_id(folder / "posthog.txt");
}

}  // namespace

std::shared_ptr<PosthogClient> current_client() {
    auto& f = facility();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.client;
}

void setup_backend_module(const Settings& settings, Warmup warmup) {
    auto& f = facility();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.backend_module_loaded) return;
        f.backend_module_loaded = true;
    }
    setup_facility(settings, warmup);
    write_line("Backend Posthog User ID: " + posthog_user_id());
    record_event("backend_module_loaded");
}

void setup_facility(const Settings& settings, Warmup warmup) {
    auto& f = facility();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.client) return;
        // Only a client that sends needs the HTTP library ready before its
        // exit flush is registered; a start without a key skips the cost.
        // In the background it overlaps the rest of the start-up (it
        // touches nothing of the facility), and arm_exit_flush waits for it.
        const bool sending = !settings.posthog_key.empty() && !settings.posthog_host.empty();
        const bool tls = over_tls(settings.posthog_host);
        if (sending && warmup == Warmup::BeforeFirstSend) {
            // Nothing now: the sender does it once the start is over.
        } else if (sending) {
            if (warmup == Warmup::InBackground) {
                try {
                    // A failure there must not end the process from a
                    // thread nobody joins yet; the flush then builds what
                    // it needs as it goes, as without the warm-up.
                    f.warmup = std::thread([tls] {
                        try {
                            prepare_http_library(tls);
                        } catch (...) {
                        }
                    });
                } catch (const std::system_error&) {
                    prepare_http_library(tls);  // no thread to spare
                }
            } else {
                prepare_http_library(tls);
            }
        }
        // Registered before the application can register its own hooks, so
        // it runs after them and still sends what they record.
        if (!f.warmup.joinable()) {
            std::atexit(shutdown_at_exit);
            f.exit_flush_armed = true;
        }
        std::set_terminate(on_terminate);
        f.user_id = determine_user_id();
        ClientOptions options;
        options.api_key = settings.posthog_key;
        options.host = settings.posthog_host;
        options.distinct_id = f.user_id;
        options.batch_interval = kBatchInterval;
        options.on_burst_dropped = [capacity = options.queue_capacity](uint64_t dropped) {
            write_line("Analytics queue full, dropped " + std::to_string(dropped) + " events");
            record_event("analytics_events_dropped",
                         Json{{"dropped_count", dropped}, {"queue_capacity", static_cast<uint64_t>(capacity)}});
        };
        if (warmup == Warmup::BeforeFirstSend) {
            options.first_send_hold = kFirstSendHold;
            options.before_first_send = [tls] { prepare_http_library_late(tls); };
        }
        f.client = std::make_shared<PosthogClient>(std::move(options), f.transport);
        f.recording.store(f.client.get(), std::memory_order_release);
    }
}

void arm_exit_flush() {
    // One caller at a time, so that no second caller registers the flush
    // while the first still waits for the warm-up.
    static std::mutex arming;
    std::lock_guard<std::mutex> one_at_a_time(arming);
    auto& f = facility();
    std::thread warmup;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.exit_flush_armed || !f.client) return;
        warmup = std::move(f.warmup);
    }
    // Waited for without the facility's lock: recording goes on meanwhile.
    // Whatever the warm-up built registered its destructors before the
    // registration below, so the flush still finds it at exit.
    if (warmup.joinable()) warmup.join();
    std::lock_guard<std::mutex> lock(f.mutex);
    std::atexit(shutdown_at_exit);
    f.exit_flush_armed = true;
}

void start_sending() {
    if (auto* client = facility().recording.load(std::memory_order_acquire)) client->start_sending();
}

void set_exit_work(void (*work)()) { g_exit_work.store(work); }

void setup_application_module() { write_line("Posthog User ID: " + posthog_user_id()); }

const std::string& posthog_user_id() {
    // Written once during set-up, before any other thread exists to read it.
    return facility().user_id;
}

void record_event(std::string_view name, Json properties) {
    if (auto* client = facility().recording.load(std::memory_order_acquire))
        client->capture(std::string(name), std::move(properties));
}

void record_failure(const std::exception& failure) {
    record_failure(failure_type_name(failure), failure.what());
}

void record_failure(std::string_view type, std::string_view message) {
    if (auto* client = facility().recording.load(std::memory_order_acquire)) {
        client->capture(kExceptionEvent, exception_properties(type, message, /*handled=*/true));
    }
}

bool flush(std::chrono::milliseconds timeout) {
    auto client = current_client();
    return client ? client->flush(timeout) : true;
}

void shutdown() {
    if (auto client = current_client()) client->shutdown();
}

Stats stats() {
    auto client = current_client();
    return client ? client->stats() : Stats{};
}

void set_transport(std::unique_ptr<Transport> transport) {
    auto& f = facility();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.transport = std::move(transport);
    if (f.client) f.client->set_transport(f.transport);
}

}  // namespace kavri::analytics
