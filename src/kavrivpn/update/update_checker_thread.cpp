/*
 * Asks the service for its current version with a blocking GET and compares the answer with the
 * running one. run() takes the reply from fetch and the version text from latest_version_of; both
 * helpers report trouble by throwing, and run() turns that into error_occurred. Results leave the
 * thread as signals, and abandoned_ is tested once the wait is over.
 */
#include "kavrivpn/update/update_checker_thread.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "http/http_client.h"

#include <QUrl>

#include <stdexcept>
#include <string>
#include <utility>

namespace kavri::update {
namespace {

// Holds a reply of whatever status; run() decides what the status means.
struct VersionReply {
    int status = 0;
    std::string body;
};

// "scheme://host[:port]" for the client and the path below it for the request.
std::pair<std::string, std::string> split_url(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty() || (parsed.scheme() != "http" && parsed.scheme() != "https")) {
        throw std::runtime_error("invalid service address: " + url.toStdString());
    }
    QString origin = parsed.scheme() + "://" + parsed.host(QUrl::FullyEncoded);
    // port() is -1 when the address names none; the scheme's default then applies.
    if (parsed.port() != -1) origin += ":" + QString::number(parsed.port());
    QString path = parsed.path(QUrl::FullyEncoded);
    if (path.isEmpty()) path = "/";
    if (parsed.hasQuery()) path += "?" + parsed.query(QUrl::FullyEncoded);
    return {origin.toStdString(), path.toStdString()};
}

// Blocks the calling thread. The time-out applies to connecting, reading and writing separately,
// so the whole call can last longer than `timeout`.
VersionReply fetch(const QString& url, std::chrono::milliseconds timeout) {
    const auto [origin, path] = split_url(url);
    const auto session = http::open_session(origin);
    http::Request request;
    request.target = path;
    request.follow_redirects = true;
    request.connect_timeout = request.read_timeout = request.write_timeout = timeout;
    request.max_body = static_cast<std::size_t>(UpdateCheckerThread::MAX_REPLY_BYTES);

    const http::Response response = session->send(request);
    if (response.failure == http::Failure::BadAddress) throw std::runtime_error("invalid service address: " + origin);
    // Tested before answered(), so an oversized reply is reported by its size and not by the
    // general failure text.
    if (response.body_too_long) {
        throw std::runtime_error("reply longer than " + std::to_string(UpdateCheckerThread::MAX_REPLY_BYTES) + " bytes");
    }
    if (!response.answered()) throw std::runtime_error("GET " + url.toStdString() + " failed: " + response.failure_text);
    return VersionReply{response.status, response.body};
}

// The "version" of a status-200 reply, stripped; empty when the key is missing.
QString latest_version_of(const std::string& body) {
    Json reply;
    std::string error;
    if (!try_parse(body, reply, &error)) throw std::runtime_error("reply is not JSON: " + error);
    // Without this test a reply such as [] could pass for an object that merely lacks the key;
    // here it is an error.
    if (!reply.is_object()) throw std::runtime_error("reply is not a JSON object");
    const auto version = reply.find("version");
    if (version == reply.end()) return QString();
    if (!version->is_string()) throw std::runtime_error("\"version\" is not text");
    // Trimming matters because run() compares texts: "1.4\n" would otherwise differ from "1.4".
    return QString::fromStdString(version->get<std::string>()).trimmed();
}

}  // namespace

UpdateCheckerThread::UpdateCheckerThread(QString base_url_, QString current_version_, std::chrono::milliseconds timeout,
                                         QObject* parent)
    : QThread(parent), base_url(std::move(base_url_)), current_version(std::move(current_version_)), timeout_(timeout) {}

void UpdateCheckerThread::run() {
    const QString url = base_url + "/api/version/win";
    write_line("Background update check at: " + url.toStdString());
    try {
        const VersionReply reply = fetch(url, timeout_);
        // The owner may have let go during the wait, so this comes before anything is written or
        // sent.
        if (abandoned_) return;
        if (reply.status == 200) {
            const QString latest = latest_version_of(reply.body);
            write_line("Background check: Current: " + current_version.toStdString() +
                       ", Latest: " + latest.toStdString());
            // The versions are compared for equality, not order: "1.4" and "1.4.0" count as
            // different. An empty version means no update is needed.
            emit update_found(latest, !latest.isEmpty() && latest != current_version);
            return;
        }
        const QString message = "Version check failed with status: " + QString::number(reply.status);
        // Any status other than 200 ends here, once redirects have been followed. It is an
        // ordinary outcome, recorded as an event with its status, while exceptions are recorded as
        // failures.
        emit error_occurred(message);
        analytics::record_event("update_check_failed",
                                {{"status_code", reply.status}, {"error", message.toStdString()}});
    } catch (const std::exception& e) {
        // Late in process exit the line writer and analytics may be gone.
        if (abandoned_) return;
        // Reached by failures of fetch and of the parsing alike. A time-out after abandon() throws
        // past the test in the try block, which is why the flag is tested again above.
        emit error_occurred(QString::fromStdString(std::string("Error checking for updates: ") + e.what()));
        analytics::record_failure(e);
    }
}

}  // namespace kavri::update
