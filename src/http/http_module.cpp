// The exchanges themselves, on cpp-httplib. Built as a module the program
// loads on its first exchange; it uses nothing of the program but the
// interface, so it has no copy of the program's own state.
#include "http/http_client.h"
#include "platform/program_module.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kavri::http {
namespace {

Failure failure_of(httplib::Error error) {
    switch (error) {
        case httplib::Error::Success: return Failure::None;
        case httplib::Error::Connection: return Failure::Connection;
        case httplib::Error::ConnectionTimeout: return Failure::ConnectionTimeout;
        case httplib::Error::Read: return Failure::Read;
        case httplib::Error::Write: return Failure::Write;
        case httplib::Error::Canceled: return Failure::Canceled;
        case httplib::Error::SSLConnection: return Failure::TlsHandshake;
        case httplib::Error::SSLServerVerification: return Failure::CertificateCheck;
        case httplib::Error::SSLLoadingCerts: return Failure::CertificateLoading;
        case httplib::Error::ExceedRedirectCount: return Failure::TooManyRedirects;
        case httplib::Error::Compression: return Failure::Compression;
        default: return Failure::Other;
    }
}

// The body length a reply announces; 0 when it announces none, the largest
// number when the announcement is no number (a cap then refuses it).
std::uint64_t announced_length(const httplib::Response& head) {
    if (!head.has_header("Content-Length")) return 0;
    const std::string value = head.get_header_value("Content-Length");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19) {
        return UINT64_MAX;
    }
    return std::stoull(value);
}

// httplib::Headers is a multimap, so a name that occurs twice in the request goes out twice
// instead of one value replacing the other.
httplib::Headers headers_of(const Request& request) {
    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) headers.emplace(name, value);
    return headers;
}

class LibrarySession final : public Session {
public:
    explicit LibrarySession(const std::string& origin) {
        try {
            client_ = std::make_unique<httplib::Client>(origin);
        } catch (const std::exception& e) {
            // A scheme the library doesn't speak.
            problem_ = e.what();
            return;
        }
        if (!client_->is_valid()) {
            problem_ = "invalid address: " + origin;
            client_.reset();
            return;
        }
        client_->set_keep_alive(false);
        // Certificates are checked whatever the library's default.
        client_->enable_server_certificate_verification(true);
    }

    Response send(const Request& request) override {
        Response response;
        if (!client_) {
            response.failure = Failure::BadAddress;
            response.failure_text = problem_;
            return response;
        }
        client_->set_connection_timeout(request.connect_timeout);
        client_->set_read_timeout(request.read_timeout);
        client_->set_write_timeout(request.write_timeout);
        client_->set_follow_location(request.follow_redirects);

        // Both methods read the body through the receiver, so the cap cuts
        // as the bytes come: an announced length over it ends the exchange
        // before the body is read, and the byte that would pass it ends it
        // there (the library then shuts the connection).
        httplib::Request req;
        req.method = request.method == Method::Post ? "POST" : "GET";
        req.path = request.target;
        req.headers = headers_of(request);
        if (request.method == Method::Post) {
            req.body = request.body;
            if (!request.content_type.empty()) req.set_header("Content-Type", request.content_type);
        }
        req.response_handler = [&request, &response](const httplib::Response& head) {
            if (request.max_body && announced_length(head) > request.max_body) {
                response.body_too_long = true;
                return false;
            }
            return true;
        };
        req.content_receiver = [&request, &response](const char* data, size_t length, uint64_t, uint64_t) {
            if (request.max_body && response.body.size() + length > request.max_body) {
                response.body_too_long = true;
                return false;
            }
            response.body.append(data, length);
            return true;
        };
        httplib::Result result = client_->send(req);
        if (!result) {
            response.failure = failure_of(result.error());
            response.failure_text = httplib::to_string(result.error());
            return response;
        }
        response.status = result->status;
        return response;
    }

    void stop() override {
        if (client_) client_->stop();
    }

private:
    std::unique_ptr<httplib::Client> client_;
    std::string problem_;
};

class LibraryModule final : public Module {
public:
    std::unique_ptr<Session> open_session(const std::string& origin) const override {
        return std::make_unique<LibrarySession>(origin);
    }

    void warm_up(bool tls) const override {
        // Constructing an HTTPS client creates a TLS context; it connects
        // nowhere. The TLS library's set-up is most of the module's resident
        // memory: an HTTP host doesn't need it.
        if (tls) {
            httplib::Client tls_probe("https://127.0.0.1");
            (void)tls_probe.is_valid();
        }

        // One exchange shaped like a batch post walks the client's request
        // and response path once.
        httplib::Server server;
        server.new_task_queue = [] { return new httplib::ThreadPool(1); };
        server.Post("/batch/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"status\":1}", "application/json");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return;
        std::atomic<bool> listen_returned{false};
        std::thread listener([&server, &listen_returned] {
            server.listen_after_bind();
            listen_returned = true;
        });
        {
            LibrarySession session("http://127.0.0.1:" + std::to_string(port));
            Request request;
            request.method = Method::Post;
            request.target = "/batch/";
            request.headers = {{"User-Agent", "kavrivpn-desktop"}};
            request.body = "{}";
            request.content_type = "application/json";
            request.connect_timeout = request.read_timeout = request.write_timeout = std::chrono::milliseconds(2000);
            (void)session.send(request);
        }
        // stop() does nothing until the loop runs.
        while (!server.is_running() && !listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
        listener.join();
    }
};

}  // namespace
}  // namespace kavri::http

KAVRI_MODULE_ENTRY const kavri::http::Module* kavrivpn_http_module_v1() {
    static const kavri::http::LibraryModule module;
    return &module;
}
