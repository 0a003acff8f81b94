#include "kavrivpn/connection/flag_cache.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "http/http_client.h"
#include "platform/private_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <memory>
#include <cstdint>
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

// Whole or not at all: the bytes go to a file beside the flag's name, which
// then takes the name, so a start that ends midway leaves no half picture
// that would be kept for ever.
void write_file(const std::string& path, const std::string& bytes) {
    std::string error;
    if (!platform::write_private_file(path, bytes, error)) throw std::runtime_error(path + ": " + error);
}

// What the service answered for one flag.
struct FlagReply {
    int status = 0;
    std::string body;
};

std::string target_of(const ServiceAddress& service, const std::string& code) {
    return service.prefix + "/w40/" + code + ".png";
}

// One request on a session of its own, so the missing flags are asked for
// at the same time. Runs off the GUI thread and touches nothing shared; the
// session is stopped from the GUI thread at the deadline.
FlagReply fetch_flag(http::Session& session, const ServiceAddress& service, const std::string& code,
                     const FlagFetchLimits& limits) {
    http::Request request;
    request.target = target_of(service, code);
    request.follow_redirects = true;
    request.connect_timeout = request.read_timeout = request.write_timeout = limits.request_timeout;
    request.max_body = limits.max_bytes;
    http::Response response = session.send(request);
    if (response.failure == http::Failure::BadAddress) {
        throw std::runtime_error("invalid flag service address: " + service.origin);
    }
    if (response.body_too_long) {
        throw std::runtime_error("GET " + service.origin + request.target + ": more than " +
                                 std::to_string(limits.max_bytes) + " bytes, no flag");
    }
    if (!response.answered()) {
        throw std::runtime_error("GET " + service.origin + request.target + " failed: " + response.failure_text);
    }
    return FlagReply{response.status, std::move(response.body)};
}

void store_flag(FlagReply reply, const std::string& code, const std::string& path) {
    if (reply.status == 200) {
        if (!is_flag_picture(reply.body)) throw std::runtime_error("the flag image for " + code + " is no picture");
        write_file(path, reply.body);
        return;
    }
    create_fallback_flag(code, path);
    analytics::record_event("flag_download_failed", Json{{"country_code", code}, {"status_code", reply.status}});
}

}  // namespace

void download_flag_images(const Settings& settings) { download_flag_images(settings, FlagFetchLimits{}); }

void download_flag_images(const Settings& settings, std::chrono::milliseconds request_timeout) {
    FlagFetchLimits limits;
    limits.request_timeout = limits.deadline = request_timeout;
    download_flag_images(settings, limits);
}

void download_flag_images(const Settings& settings, const FlagFetchLimits& limits) {
    if (!entry_exists(FLAG_FOLDER)) fs::create_directory(FLAG_FOLDER);
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;

    const ServiceAddress service = split_address(settings.flag_service_url);
    struct Missing {
        std::string code;
        std::string path;
        std::shared_ptr<http::Session> session;
        std::future<FlagReply> reply;
        std::string no_thread;  // why it wasn't asked for
        bool cut = false;       // stopped at the deadline
    };
    std::vector<Missing> missing;
    for (const char* listed : FLAG_COUNTRIES) {
        std::string code = std::string(listed) == "uk" ? std::string("gb") : std::string(listed);
        std::string path = std::string(FLAG_FOLDER) + "/" + code + ".png";
        if (entry_exists(path)) continue;
        missing.push_back(Missing{std::move(code), std::move(path), {}, {}, {}, false});
    }
    for (auto& flag : missing) {
        flag.session = http::open_session(service.origin);
        try {
            flag.reply = std::async(std::launch::async, [session = flag.session, service, code = flag.code, limits] {
                return fetch_flag(*session, service, code, limits);
            });
        } catch (const std::system_error& e) {
            flag.no_thread = std::string("no thread to ask for it: ") + e.what();
        }
    }

    // At the deadline every request still open is stopped. A stop that comes
    // before its request has connected doesn't reach it, so it is repeated
    // until the request has ended.
    for (auto& flag : missing) {
        if (!flag.reply.valid()) continue;
        if (flag.reply.wait_until(deadline) == std::future_status::ready) continue;
        flag.cut = true;
        while (flag.reply.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) flag.session->stop();
    }

    // Files, pictures, lines and events on this thread, in the list's order.
    for (auto& flag : missing) {
        try {
            if (!flag.reply.valid()) throw std::runtime_error(flag.no_thread);
            FlagReply reply;
            try {
                reply = flag.reply.get();
            } catch (const std::exception& e) {
                if (!flag.cut) throw;
                throw std::runtime_error(std::string(e.what()) + " (no whole answer within " +
                                         std::to_string(limits.deadline.count()) + " ms for all flags)");
            }
            store_flag(std::move(reply), flag.code, flag.path);
        } catch (const std::exception& e) {
            write_line(flag.code);
            write_line(e.what());
            analytics::record_failure(e);
        }
    }
}

namespace {

std::uint32_t big_endian_u32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// A PNG whose every chunk lies within the bytes, that starts with a header
// of a flag's size and ends with IEND. The decoder takes a chunk's length
// on trust and asks for that much memory before it finds the bytes missing,
// so a length past the end is refused here.
bool well_formed_flag_png(const std::string& bytes) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.compare(0, kSignature.size(), kSignature) != 0) return false;
    std::size_t at = kSignature.size();
    bool first = true;
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = big_endian_u32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 12) return false;
        if (first) {
            if (type != "IHDR" || length != 13) return false;
            const std::uint32_t width = big_endian_u32(bytes, at + 8);
            const std::uint32_t height = big_endian_u32(bytes, at + 12);
            if (width == 0 || height == 0 || width > std::uint32_t(MAX_FLAG_SIDE) || height > std::uint32_t(MAX_FLAG_SIDE)) {
                return false;
            }
            first = false;
        }
        if (type == "IEND") return true;
        at += 12 + std::size_t(length);
    }
    return false;
}

}  // namespace

bool is_flag_picture(const std::string& bytes) {
    if (bytes.size() > MAX_FLAG_BYTES || !well_formed_flag_png(bytes)) return false;
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MAX_FLAG_SIDE || size.height() > MAX_FLAG_SIDE) return false;
    return !reader.read().isNull();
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
