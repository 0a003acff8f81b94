#pragma once
// HTTP and HTTPS exchanges for the client's own requests (analytics, the
// version query, the flag pictures, Google's token exchange).
//
// The implementation lives in a module of its own, loaded on the first
// exchange from the program's own folder: the HTTP library it is built on
// brings the TLS and compression libraries and initialises the TLS library
// when it loads, which a start that sends nothing shouldn't pay for. When the
// module can't be loaded every exchange fails (Failure::NoModule) and one
// diagnostic line says why; nothing else changes.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavri::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

struct Request {
    Method method = Method::Get;
    std::string target = "/";  // path and query
    Headers headers;
    std::string body;  // Post only
    std::string content_type;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds read_timeout{10000};
    std::chrono::milliseconds write_timeout{10000};
    bool follow_redirects = false;
    // More body than this ends the exchange (Response::body_too_long) at the
    // byte that would pass it, and a Content-Length over it before the body
    // is read; 0: no limit.
    std::size_t max_body = 0;
};

// Why no answer came. The server's certificate is always checked: a
// certificate that fails is CertificateCheck.
enum class Failure {
    None,
    NoModule,           // the HTTP module couldn't be loaded
    BadAddress,         // not an http(s) origin
    Connection,         // refused, unresolved, or no route
    ConnectionTimeout,  // no connection within the connect time-out
    Read,               // the answer broke off or never came in time
    Write,              // the request couldn't be sent whole
    Canceled,           // Session::stop, or the body passed max_body
    TlsHandshake,
    CertificateCheck,   // the server's certificate failed the check
    CertificateLoading, // the system's trusted certificates couldn't be read
    TooManyRedirects,
    Compression,
    Other,
};

struct Response {
    Failure failure = Failure::None;
    std::string failure_text;  // the HTTP library's words for the failure
    int status = 0;
    std::string body;
    bool body_too_long = false;

    bool answered() const { return failure == Failure::None; }
};

// The exchanges with one origin ("http://host:port" or "https://host").
// send() runs on one thread at a time; stop() may come from any other.
class Session {
public:
    virtual ~Session() = default;
    virtual Response send(const Request& request) = 0;
    // Shuts a request in flight; its send() then fails.
    virtual void stop() = 0;
};

// Never null. The module is loaded here the first time (once, whichever
// thread comes first).
std::unique_ptr<Session> open_session(const std::string& origin);

// Loads the module now if it isn't yet; false (after the diagnostic line)
// when it can't be loaded.
bool load_module();

// Loads the module, then makes the HTTP library build now what it otherwise
// builds on its first exchange (see the analytics exit flush): one exchange
// with a server of its own on 127.0.0.1, and with `tls` the TLS library's
// set-up (which registers its own exit hook), which only HTTPS needs.
void warm_up(bool tls);

// The module's file name, looked for in the folder of the running program.
#ifdef _WIN32
inline constexpr const char* kModuleFileName = "kavrivpn-http.dll";
#else
inline constexpr const char* kModuleFileName = "kavrivpn-http.so";
#endif

// What the module exports, under kModuleEntry: a pointer to its one
// instance. The module is built with the program, so the layout is shared.
class Module {
public:
    virtual std::unique_ptr<Session> open_session(const std::string& origin) const = 0;
    virtual void warm_up(bool tls) const = 0;

protected:
    ~Module() = default;
};
inline constexpr const char* kModuleEntry = "kavrivpn_http_module_v1";

}  // namespace kavri::http
