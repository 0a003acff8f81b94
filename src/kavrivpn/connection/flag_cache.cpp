/*
 * Fills the flag folder in three passes: collect the codes that have no file, start a request for
 * each of them, then take the replies in list order. A request normally runs on its own thread and
 * hands its FlagReply back through a future, while file writes, pixmap drawing and analytics stay
 * on the calling thread. An exception thrown in a request travels through the future and comes out
 * at get(), so it costs that one flag and the loop goes on to the next.
 */
#include "kavrivpn/connection/flag_cache.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "http/http_client.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kavri::connection {
namespace {

namespace fs = std::filesystem;

constexpr const char* FLAG_FOLDER = "flags";

// Looks at the entry itself and doesn't follow links, so a link with a missing target still counts
// as present. The error_code overload doesn't throw; a query that fails counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// "scheme://host[:port]" and the path under it, so a base address with a
// path prefix still works.
struct ServiceAddress {
    std::string origin;
    std::string prefix;
};

ServiceAddress split_address(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    const auto scheme_end = url.find("://");
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    if (path_start == std::string::npos) return {url, std::string()};
    return {url.substr(0, path_start), url.substr(path_start)};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path + " for writing");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the check below and not
    // unnoticed in the destructor.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

// What the service answered for one flag.
struct FlagReply {
    int status = 0;
    std::string body;
};

// One request on a client of its own, so the missing flags are asked for
// at the same time: a silent service holds start-up for one time-out, not
// for one per flag. Runs off the GUI thread and touches nothing shared.
FlagReply fetch_flag(const ServiceAddress& service, const std::string& code, std::chrono::milliseconds timeout) {
    const auto session = http::open_session(service.origin);
    http::Request request;
    request.target = service.prefix + "/w40/" + code + ".png";
    request.follow_redirects = true;
    request.connect_timeout = request.read_timeout = request.write_timeout = timeout;
    http::Response response = session->send(request);
    if (response.failure == http::Failure::BadAddress) {
        throw std::runtime_error("invalid flag service address: " + service.origin);
    }
    // Only a request without an answer throws. An answer such as 404 is returned with its status,
    // and store_flag() draws the fallback for it.
    if (!response.answered()) {
        throw std::runtime_error("GET " + service.origin + request.target + " failed: " + response.failure_text);
    }
    return FlagReply{response.status, std::move(response.body)};
}

std::future<FlagReply> ask_for_flag(const ServiceAddress& service, const std::string& code,
                                    std::chrono::milliseconds timeout) {
    try {
        // std::async copies its arguments, so the request keeps its own service and code whatever
        // happens to the caller's.
        return std::async(std::launch::async, fetch_flag, service, code, timeout);
    } catch (const std::system_error&) {
        // No thread to spare: this one is asked for when its turn comes.
        return std::async(std::launch::deferred, fetch_flag, service, code, timeout);
    }
}

void store_flag(FlagReply reply, const std::string& code, const std::string& path) {
    if (reply.status == 200) {
        write_file(path, reply.body);
        return;
    }
    create_fallback_flag(code, path);
    analytics::record_event("flag_download_failed", Json{{"country_code", code}, {"status_code", reply.status}});
}

}  // namespace

void download_flag_images(const Settings& settings) {
    download_flag_images(settings, std::chrono::duration_cast<std::chrono::milliseconds>(FLAG_REQUEST_TIMEOUT));
}

void download_flag_images(const Settings& settings, std::chrono::milliseconds request_timeout) {
    if (!entry_exists(FLAG_FOLDER)) fs::create_directory(FLAG_FOLDER);

    const ServiceAddress service = split_address(settings.flag_service_url);
    struct Missing {
        std::string code;
        std::string path;
        std::future<FlagReply> reply;
    };
    std::vector<Missing> missing;
    for (const char* listed : FLAG_COUNTRIES) {
        // Renamed before the path is built, so the file check and the request agree: "uk" looks
        // for flags/gb.png and asks for gb.png.
        std::string code = std::string(listed) == "uk" ? std::string("gb") : std::string(listed);
        std::string path = std::string(FLAG_FOLDER) + "/" + code + ".png";
        if (entry_exists(path)) continue;
        missing.push_back(Missing{std::move(code), std::move(path), {}});
    }
    // Every request is started before the first get() below; starting and collecting in one loop
    // would make them run one after another.
    for (auto& flag : missing) flag.reply = ask_for_flag(service, flag.code, request_timeout);

    // Files, pictures, lines and events on this thread, in the list's order.
    for (auto& flag : missing) {
        try {
            // get() waits for the reply and rethrows what the request threw. The try is inside the
            // loop so that the remaining flags are still stored.
            store_flag(flag.reply.get(), flag.code, flag.path);
        } catch (const std::exception& e) {
            write_line(flag.code);
            write_line(e.what());
            analytics::record_failure(e);
        }
    }
}

void create_fallback_flag(const std::string& code, const std::string& path) {
    QPixmap picture(40, 30);
    picture.fill(QColor(QStringLiteral("#2a2a2a")));
    QPainter painter(&picture);
    painter.setPen(QColor(QStringLiteral("#ffffff")));
    painter.setFont(QGuiApplication::font());
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::fromStdString(code).toUpper());
    // Painting has to end before the pixmap is saved; the painter's destructor would run only
    // after save().
    painter.end();
    // No format is given, so Qt picks it from the file suffix: `path` must end in ".png" to get a
    // PNG.
    picture.save(QString::fromStdString(path));
}

}  // namespace kavri::connection
