#pragma once
// A local stand-in for the VPN service: the whole service API on one loopback
// HTTP server, accounts in memory, plus a control surface for tests (what was
// received, and faults for the next reply to a path). Runs on its own thread;
// tests run it in-process or as the `devservice` program.

#include "common/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kavri::devservice {

class AccountStore;
class FlagImageControl;
class GoogleStandIn;

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // text after "?", empty when none
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;   // raw bytes

    // First header of that name (case-insensitive), nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
    Json to_json() const;
};

// What the next request to a path gets instead of its normal reply.
struct Fault {
    enum class Kind {
        Respond,  // answer with `status`, `body` and `content_type`
        Delay,    // wait `delay`, then answer normally
        Hang,     // never answer (held until the service stops or release_hung)
        Huge,     // 200 with a body of `size` bytes, announced by its Content-Length
        Endless   // 200 with a chunked body that never ends (until the client
                  // leaves or the service stops)
    };
    Kind kind = Kind::Respond;
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    std::uint64_t size = 0;  // Huge
    // Held until release_hung (or stop) before it takes effect: a reply
    // that a test lets arrive at a moment of its choosing.
    bool held = false;
};

class DevService {
public:
    struct Options {
        std::string host = "127.0.0.1";  // loopback only
        int port = 0;                    // 0: an ephemeral port
        // The version the version query names; none by default, so a client
        // of any version starts without being asked to update.
        std::optional<std::string> latest_version;
        std::filesystem::path posthog_events_file;  // where the PostHog receiver appends events
        // The OAuth client that the Google stand-in knows; empty: its demo client.
        std::string google_client_id;
        std::string google_client_secret;
    };

    DevService();
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds and starts serving on a thread; returns the bound port. Throws
    // std::runtime_error when the address can't be bound.
    int start();
    // Releases held requests and stops; safe to call twice.
    void stop();
    // Serves on the calling thread until stop() (the program's main loop).
    void wait();

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Requests received, oldest first (the control surface itself excluded).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

    // The next request to `path` (exact, without query) gets `fault`; faults
    // queue up per path and each is used once.
    void inject(const std::string& path, Fault fault);
    void fail_next(const std::string& path, int status, std::string body = "");
    void respond_next(const std::string& path, int status, std::string body,
                      std::string content_type = "application/json");
    void delay_next(const std::string& path, std::chrono::milliseconds delay);
    void hang_next(const std::string& path);
    // The next request to `path` waits for release_hung, then gets `status`
    // and `body` (JSON).
    void hold_next(const std::string& path, int status, std::string body);
    void release_hung();

    AccountStore& accounts();
    // The flag images at /w40/<code>.png: faults per code and what was asked for.
    FlagImageControl& flags();
    // nullopt: the version query answers {} (no version known).
    void set_latest_version(std::optional<std::string> version);
    std::optional<std::string> latest_version() const;
    // Every version query from now on gets `fault` (an error status, a body
    // that isn't JSON, no answer at all); nullopt restores the normal reply.
    void answer_version_with(std::optional<Fault> fault);
    // Answers one version query: the persistent answer if one is set, else
    // the version. Used by the route.
    void answer_version(httplib::Response& res);
    // Google's OAuth endpoints under /google/ and the check of their ID tokens.
    GoogleStandIn& google();
    // Replaces the server list that "vpn-servers/" returns (an array).
    void set_servers(Json servers);
    Json servers() const;
    // The most recently issued API token, for tests that search output for it.
    std::optional<std::string> last_issued_token() const;

    // Extra routes mounted before start (e.g. another stand-in's receiver).
    using Mount = std::function<void(httplib::Server&)>;
    void add_mount(Mount mount);

    // Used by the route files: records the request and applies a pending
    // fault; true when the fault has answered it.
    bool intercept(const httplib::Request& req, httplib::Response& res);

    struct Impl;

private:
    void answer_without_end(httplib::Response& res, const Fault& fault);
    std::unique_ptr<Impl> impl_;
};

// The loopback server list a fresh service returns.
Json default_servers();

}  // namespace kavri::devservice
