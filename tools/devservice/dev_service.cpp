#include "dev_service.h"

#include "accounts.h"
#include "flag_images.h"
#include "google_oauth.h"
#include "routes.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace kavri::devservice {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto lower = [](std::string s) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // bytes above 127 would be where char is signed.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == wanted) return v;
    }
    return std::nullopt;
}

Json RecordedRequest::to_json() const {
    Json h = Json::object();
    // A name that occurs twice keeps its last value here, while header() returns the first. Names
    // differing only in case stay separate keys.
    for (const auto& [k, v] : headers) h[k] = v;
    Json j = Json::object();
    j["method"] = method;
    j["path"] = path;
    j["query"] = query;
    j["target"] = target;
    j["headers"] = h;
    j["body"] = body;  // any bytes; serialised with bad UTF-8 replaced
    return j;
}

struct DevService::Impl {
    Options options;
    httplib::Server server;
    AccountStore accounts;
    FlagImageControl flags;
    std::unique_ptr<GoogleStandIn> google;

    mutable std::mutex mutex;
    std::vector<RecordedRequest> log;
    std::map<std::string, std::deque<Fault>> faults;
    std::condition_variable hang_cv;
    bool stopping = false;
    // Counts releases, so that one release frees the requests already waiting and not later ones.
    // A request that noted 3 wakes when the counter becomes 4; one arriving afterwards notes 4 and
    // waits for 5. A plain flag would need resetting at the right moment.
    unsigned long release_generation = 0;
    Json servers = default_servers();
    std::optional<std::string> latest_version;
    std::optional<Fault> version_answer;
    std::vector<Mount> mounts;

    std::thread thread;
    int port = 0;
    bool started = false;

    // Looking up and removing happen under one lock, so two simultaneous requests can't both get
    // the same fault. A drained queue stays in the map, hence the test for empty besides the one
    // for a missing path.
    std::optional<Fault> take_fault(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = faults.find(path);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        Fault f = it->second.front();
        it->second.pop_front();
        return f;
    }

    void record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        const auto q = req.target.find('?');
        // For "/a?x=1&y=2" this stores "x=1&y=2"; without a question mark the query stays empty.
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) {
            // httplib adds these itself; they were not on the wire.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            r.headers.emplace_back(k, v);
        }
        r.body = req.body;
        // Locked only for the append, so copying a large body doesn't hold up other requests.
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(r));
    }

    bool stopping_now() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    unsigned long generation_now() const {
        std::lock_guard<std::mutex> lock(mutex);
        return release_generation;
    }

    // Holds the request until a release after `generation` or stop; the
    // client sees no answer meanwhile.
    void hang(unsigned long generation) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before sleeping, so a release that came after the generation
        // was noted but before this call returns at once. It also covers spurious wake-ups.
        hang_cv.wait(lock, [&] { return stopping || release_generation != generation; });
    }
};

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->latest_version = impl_->options.latest_version;
    GoogleStandIn::Options google;
    if (!impl_->options.google_client_id.empty()) google.client_id = impl_->options.google_client_id;
    if (!impl_->options.google_client_secret.empty()) google.client_secret = impl_->options.google_client_secret;
    impl_->google = std::make_unique<GoogleStandIn>(std::move(google));
}

// A std::thread destroyed while still joinable ends the program, and the handlers use this object,
// so the server has to be stopped and joined first.
DevService::~DevService() { stop(); }

int DevService::start() {
    Impl& d = *impl_;
    if (d.started) return d.port;
    if (d.options.host.rfind("127.", 0) != 0 && d.options.host != "localhost") {
        throw std::runtime_error("devservice listens on loopback only, not " + d.options.host);
    }
    // Held requests occupy a worker each; keep enough for a browser-like
    // client (six connections) plus held ones.
    d.server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    d.server.set_keep_alive_max_count(1000);
    d.server.set_keep_alive_timeout(1);  // bounds how long stop() waits for idle connections
    d.server.set_payload_max_length(64 * 1024 * 1024);

    // Requests to no route are recorded too, so a test sees what it didn't expect.
    // Faults apply to them as well, so a test can make any path answer.
    d.server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404 && req.path.rfind("/_control/", 0) != 0) intercept(req, res);
    });

    mount_service_api(d.server, *this);
    mount_payment(d.server, *this);
    mount_pages(d.server, *this);
    mount_posthog(d.server, d.options.posthog_events_file);
    mount_flag_images(d.server, d.flags);
    mount_control(d.server, *this);
    d.google->mount(d.server, *this);
    for (auto& m : d.mounts) m(d.server);

    if (d.options.port == 0) {
        d.port = d.server.bind_to_any_port(d.options.host);
    } else {
        d.port = d.server.bind_to_port(d.options.host, d.options.port) ? d.options.port : -1;
    }
    if (d.port <= 0) throw std::runtime_error("devservice: cannot bind " + d.options.host);
    d.started = true;
    d.thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // httplib ignores stop() until its loop runs: wait for it, so a stop
    // right after start can't leave the join waiting for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!d.server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return d.port;
}

bool DevService::intercept(const httplib::Request& req, httplib::Response& res) {
    Impl& i = *impl_;
    // Taken before the request shows as received, so a release that a test
    // sends once it sees the request always frees it.
    const unsigned long generation = i.generation_now();
    i.record(req);
    std::optional<Fault> fault = i.take_fault(req.path);
    if (!fault) return false;
    if (fault->held) i.hang(generation);
    switch (fault->kind) {
        case Fault::Kind::Respond:
            res.status = fault->status;
            res.set_content(fault->body, fault->content_type.c_str());
            return true;
        case Fault::Kind::Delay:
            std::this_thread::sleep_for(fault->delay);
            return false;
        case Fault::Kind::Hang:
            i.hang(generation);
            res.status = 503;
            return true;
        case Fault::Kind::Huge:
        case Fault::Kind::Endless:
            answer_without_end(res, *fault);
            return true;
    }
    return false;
}

void DevService::answer_without_end(httplib::Response& res, const Fault& fault) {
    Impl* d = impl_.get();
    res.status = 200;
    // Filler a JSON parser refuses at its first byte, in pieces of 64 KiB.
    auto piece = std::make_shared<const std::string>(64 * 1024, 'x');
    if (fault.kind == Fault::Kind::Huge) {
        res.set_content_provider(static_cast<size_t>(fault.size), fault.content_type.c_str(),
                                 [d, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                                     (void)offset;
                                     if (d->stopping_now()) return false;
                                     return sink.write(piece->data(), std::min(length, piece->size()));
                                 });
        return;
    }
    res.set_chunked_content_provider(fault.content_type.c_str(), [d, piece](size_t, httplib::DataSink& sink) {
        if (d->stopping_now()) return false;
        return sink.write(piece->data(), piece->size());
    });
}

void DevService::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    {
        // Set under the mutex so that a request between checking its condition and going to sleep
        // can't miss the notification.
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = true;
    }
    d.hang_cv.notify_all();
    // Both kinds of held request must be woken before the join below: httplib finishes its worker
    // threads before its loop returns, so a sleeping worker would keep the join waiting.
    d.flags.shutdown();
    d.server.stop();
    if (d.thread.joinable()) d.thread.join();
    d.started = false;
}

void DevService::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

int DevService::port() const { return impl_->port; }
std::string DevService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<RecordedRequest> DevService::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy, so a test can walk through it while requests keep arriving.
    return impl_->log;
}

std::vector<RecordedRequest> DevService::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

size_t DevService::count(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const RecordedRequest& r) {
        // The path was stored without its query, so "/a?x=1" counts towards "/a".
        return r.method == method && r.path == path;
    }));
}

void DevService::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

void DevService::inject(const std::string& path, Fault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[path].push_back(std::move(fault));
}

void DevService::fail_next(const std::string& path, int status, std::string body) {
    Fault f;
    f.status = status;
    // An empty body is replaced by a JSON detail here; respond_next() sends an empty body as it
    // is.
    f.body = body.empty() ? std::string(R"({"detail": "injected failure"})") : std::move(body);
    inject(path, std::move(f));
}

void DevService::respond_next(const std::string& path, int status, std::string body, std::string content_type) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    inject(path, std::move(f));
}

void DevService::delay_next(const std::string& path, std::chrono::milliseconds delay) {
    Fault f;
    f.kind = Fault::Kind::Delay;
    f.delay = delay;
    inject(path, std::move(f));
}

void DevService::hang_next(const std::string& path) {
    Fault f;
    f.kind = Fault::Kind::Hang;
    inject(path, std::move(f));
}

void DevService::hold_next(const std::string& path, int status, std::string body) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    // The kind stays Respond, so after the release the client gets this status and body, where
    // hang_next() would end in a 503.
    f.held = true;
    inject(path, std::move(f));
}

void DevService::release_hung() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->release_generation;
    }
    impl_->hang_cv.notify_all();
}

AccountStore& DevService::accounts() { return impl_->accounts; }
FlagImageControl& DevService::flags() { return impl_->flags; }
GoogleStandIn& DevService::google() { return *impl_->google; }

void DevService::set_latest_version(std::optional<std::string> version) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->latest_version = std::move(version);
}

void DevService::answer_version_with(std::optional<Fault> fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->version_answer = std::move(fault);
}

// Copies the settings under the lock and waits without it, so other requests and the control calls
// that release this one can proceed. A delayed query answers with the version read before its
// sleep.
void DevService::answer_version(httplib::Response& res) {
    std::optional<Fault> answer;
    std::optional<std::string> version;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        answer = impl_->version_answer;
        version = impl_->latest_version;
    }
    if (answer && answer->kind == Fault::Kind::Respond) {
        res.status = answer->status;
        res.set_content(answer->body, answer->content_type.c_str());
        return;
    }
    if (answer && answer->kind == Fault::Kind::Delay) std::this_thread::sleep_for(answer->delay);
    if (answer && answer->kind == Fault::Kind::Hang) {
        // Held until released (then answered normally) or the service stops.
        impl_->hang(impl_->generation_now());
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Read again because a test may have set another version while the query was held; the
        // reply carries the one current after the wait.
        version = impl_->latest_version;
    }
    send_json(res, 200, version ? Json{{"version", *version}} : Json::object());
}

void DevService::set_servers(Json servers) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->servers = std::move(servers);
}

Json DevService::servers() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->servers;
}

std::optional<std::string> DevService::last_issued_token() const { return impl_->accounts.last_issued_token(); }

// The list is read only by start(), so a mount added after that is not registered.
void DevService::add_mount(Mount mount) { impl_->mounts.push_back(std::move(mount)); }

std::optional<std::string> DevService::latest_version() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->latest_version;
}

Json default_servers() {
    // Parsed anew on each call, and also whenever an Impl is constructed, so a mistake in this
    // text shows up as an exception when a service is created. Each entry has its own loopback
    // address, which keeps servers distinguishable.
    return Json::parse(R"([
        {"name": "Germany-1", "country": "DE", "ip_address": "127.0.0.1", "connection_speed": 1000},
        {"name": "Netherlands-1", "country": "NL", "ip_address": "127.0.0.2", "connection_speed": 1000},
        {"name": "Finland-1", "country": "FI", "ip_address": "127.0.0.3", "connection_speed": 500},
        {"name": "USA-1", "country": "US", "ip_address": "127.0.0.4", "connection_speed": 1000},
        {"name": "UK-1", "country": "UK", "ip_address": "127.0.0.5", "connection_speed": 1000}
    ])");
}

}  // namespace kavri::devservice
