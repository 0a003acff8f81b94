/*
 * Accepts batches of analytics events over HTTP, checks them, and passes accepted events to a file
 * and to callbacks. A request is decoded, shown to the batch callback, checked for its key and
 * given a status; only a 2xx status lets its events through. LocalReceiver runs the same handler
 * on its own thread and wraps the caller's callbacks to record what arrives. The server thread
 * side and the getters share those records under one mutex, and a condition variable wakes
 * waiters. Construction has to mount, bind and then listen, in that order.
 */
#include "posthog_receiver/posthog_receiver.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kavri::posthog_receiver {
namespace {

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

Json error_body(const std::string& type, const std::string& detail) {
    return Json{{"type", type}, {"code", type}, {"detail", detail}};
}

// Appends lines from several server threads without interleaving them.
class LineFile {
public:
    explicit LineFile(std::filesystem::path path) : path_(std::move(path)) {}
    void append(const std::vector<Json>& events) {
        // An empty path turns the file off, so the handler can call append() unconditionally.
        if (path_.empty()) return;
        // Held for the whole batch, so its lines stay together. The stream is destroyed before the
        // lock is released, so the lines are flushed before another thread opens the file.
        std::lock_guard<std::mutex> lock(mutex_);
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        // With indent -1 an event takes exactly one line. The replace handler substitutes invalid
        // UTF-8, where the default one would throw.
        for (const auto& e : events) out << e.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }

private:
    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace

// batch is assigned only on success and keeps its old value otherwise. error may be null.
bool decode_batch(const std::string& body, Json& batch, std::string* error) {
    Json parsed;
    if (!try_parse(body, parsed, error)) return false;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!parsed.is_object()) return fail("body is not a JSON object");
    auto it = parsed.find("batch");
    if (it == parsed.end() || !it->is_array()) return fail("no \"batch\" array");
    // One bad element refuses the whole batch, as in [{}, 3]; an empty array passes.
    for (const auto& e : *it) {
        if (!e.is_object()) return fail("a batch element is not an object");
    }
    batch = std::move(parsed);
    return true;
}

void mount(httplib::Server& server, const std::string& prefix, ReceiverOptions options) {
    // Both routes below get a copy of the handler. Shared ownership gives them one LineFile, hence
    // one mutex, and keeps it alive as long as the server holds the handlers.
    auto shared = std::make_shared<ReceiverOptions>(std::move(options));
    auto file = std::make_shared<LineFile>(shared->events_file);
    auto handler = [shared, file](const httplib::Request& req, httplib::Response& res) {
        Json batch;
        std::string error;
        if (!decode_batch(req.body, batch, &error)) {
            reply(res, 400, error_body("validation_error", error));
            return;
        }
        if (shared->on_batch) shared->on_batch(batch);
        // A batch without "api_key" compares as "", so it is refused whenever a key is expected.
        if (!shared->expected_api_key.empty() &&
            batch.value("api_key", std::string()) != shared->expected_api_key) {
            reply(res, 401, error_body("authentication_error", "Project API key invalid"));
            return;
        }
        const int status = shared->reply_status ? shared->reply_status(batch) : 200;
        // A chosen 503 stops here and stores nothing, while a 202 goes on and is also the status
        // of the final reply.
        if (status < 200 || status >= 300) {
            reply(res, status, error_body("server_error", "refused by the receiver"));
            return;
        }
        std::vector<Json> events(batch["batch"].begin(), batch["batch"].end());
        // File and callbacks come before the reply, so a client that has its answer knows the
        // events were already handed on.
        file->append(events);
        if (shared->on_event) {
            for (const auto& e : events) shared->on_event(e);
        }
        reply(res, status, Json{{"status", 1}});
    };
    server.Post(prefix + "/batch/", handler);
    server.Post(prefix + "/batch", handler);
}

// mutex guards events, batches and requests. port and prefix are set during construction and only
// read afterwards, so they need no lock.
struct LocalReceiver::Impl {
    httplib::Server server;
    std::thread thread;
    // Lets the constructor stop waiting when listening ends at once and is_running() would never
    // be seen as true.
    std::atomic<bool> listen_returned{false};
    int port = 0;
    std::string prefix;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Json> events;
    std::vector<Json> batches;
    size_t requests = 0;
};

LocalReceiver::LocalReceiver(ReceiverOptions options, std::string prefix) : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->prefix = std::move(prefix);
    // The caller's callbacks are moved out first, so the wrappers that replace them can still call
    // them. The wrappers hold a raw Impl pointer, which stays valid because stop() joins the
    // thread before Impl is destroyed.
    auto user_on_event = std::move(options.on_event);
    auto user_on_batch = std::move(options.on_batch);
    options.on_event = [impl, user_on_event](const Json& event) {
        {
            // The inner scope frees the lock before the caller's callback runs, so that callback
            // may call events() without deadlocking.
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->events.push_back(event);
        }
        impl->arrived.notify_all();
        if (user_on_event) user_on_event(event);
    };
    options.on_batch = [impl, user_on_batch](const Json& batch) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->batches.push_back(batch);
        }
        if (user_on_batch) user_on_batch(batch);
    };
    // Runs before routing, so POSTs to unknown paths and with malformed bodies count too.
    // Unhandled lets normal routing continue.
    impl->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response&) {
        if (req.method == "POST") {
            std::lock_guard<std::mutex> lock(impl->mutex);
            ++impl->requests;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    mount(impl->server, impl->prefix, std::move(options));
    // Binding before the thread starts makes the port known to host() on return, and a failure
    // throws while there is no thread to join.
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("can't bind a port on 127.0.0.1");
    // The socket already listens: clients may connect before this thread runs.
    impl->thread = std::thread([impl] {
        impl->server.listen_after_bind();
        impl->listen_returned = true;
    });
    // httplib's stop() does nothing until the loop runs; a receiver stopped
    // right after it was made would otherwise never end its thread.
    while (!impl->server.is_running() && !impl->listen_returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LocalReceiver::~LocalReceiver() { stop(); }

void LocalReceiver::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

int LocalReceiver::port() const { return impl_->port; }

std::string LocalReceiver::host() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->prefix;
}

std::vector<Json> LocalReceiver::events() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy made under the lock, so the caller can read it while more events arrive.
    return impl_->events;
}

std::vector<Json> LocalReceiver::batches() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->batches;
}

size_t LocalReceiver::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

bool LocalReceiver::wait_for_events(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // count is a total since construction, not a number of new events: with 2 held, waiting for 3
    // needs one more. The condition is tested before sleeping, so earlier arrivals count, and
    // false means the timeout passed with too few.
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->events.size() >= count; });
}

}  // namespace kavri::posthog_receiver
