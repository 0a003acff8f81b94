#include "kavrivpn/connection/flag_cache.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/json.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace kavri::connection {
namespace {

namespace fs = std::filesystem;

constexpr const char* FLAG_FOLDER = "flags";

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
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void fetch_flag(httplib::Client& client, const ServiceAddress& service, const std::string& code,
                const std::string& path) {
    const std::string target = service.prefix + "/w40/" + code + ".png";
    const httplib::Result result = client.Get(target.c_str());
    if (!result) {
        throw std::runtime_error("GET " + service.origin + target + " failed: " + httplib::to_string(result.error()));
    }
    if (result->status == 200) {
        write_file(path, result->body);
        return;
    }
    create_fallback_flag(code, path);
    analytics::record_event("flag_download_failed", Json{{"country_code", code}, {"status_code", result->status}});
}

}  // namespace

void download_flag_images(const Settings& settings) {
    download_flag_images(settings, std::chrono::duration_cast<std::chrono::milliseconds>(FLAG_REQUEST_TIMEOUT));
}

void download_flag_images(const Settings& settings, std::chrono::milliseconds request_timeout) {
    if (!entry_exists(FLAG_FOLDER)) fs::create_directory(FLAG_FOLDER);

    const ServiceAddress service = split_address(settings.flag_service_url);
    // Made on first need: a complete folder costs no client at all.
    std::unique_ptr<httplib::Client> client;

    for (const char* listed : FLAG_COUNTRIES) {
        const std::string code = std::string(listed) == "uk" ? std::string("gb") : std::string(listed);
        const std::string path = std::string(FLAG_FOLDER) + "/" + code + ".png";
        if (entry_exists(path)) continue;
        try {
            if (!client) {
                client = std::make_unique<httplib::Client>(service.origin);
                if (!client->is_valid()) throw std::runtime_error("invalid flag service address: " + service.origin);
                client->set_follow_location(true);
                client->set_decompress(true);
                const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(request_timeout);
                client->set_connection_timeout(timeout);
                client->set_read_timeout(timeout);
                client->set_write_timeout(timeout);
            }
            fetch_flag(*client, service, code, path);
        } catch (const std::exception& e) {
            write_line(code);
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
    painter.end();
    picture.save(QString::fromStdString(path));
}

}  // namespace kavri::connection
