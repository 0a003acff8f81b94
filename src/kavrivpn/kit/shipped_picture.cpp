#include "kavrivpn/kit/shipped_picture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmapCache>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace kavri::shell {
namespace {

// Which state of a file a picture was read from: a file that changes is
// read again.
QString file_key(const QFileInfo& file) {
    return QStringLiteral("%1:%2:%3")
        .arg(file.absoluteFilePath())
        .arg(file.lastModified().toMSecsSinceEpoch())
        .arg(file.size());
}

QImage read_png(const QString& path) {
    QImageReader reader(path, "png");
    // Told the format and not to guess it, the reader asks no plugin.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The pictures read ahead, each handed over once. QImage, unlike QPixmap,
// may be made on any thread.
class ReadAhead {
public:
    static ReadAhead& instance() {
        static ReadAhead read_ahead;
        return read_ahead;
    }

    ~ReadAhead() {
        if (reading_.joinable()) reading_.join();
    }

    void start(const QStringList& paths) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reading_.joinable()) return;  // one read-ahead per process
        for (const QString& path : paths) pending_.insert(path);
        reading_ = std::thread([this, paths] {
            for (const QString& path : paths) {
                const QFileInfo file(path);
                const QString key = file_key(file);
                QImage image = file.exists() ? read_png(path) : QImage();
                std::lock_guard<std::mutex> done(mutex_);
                read_[path] = {key, std::move(image)};
                pending_.erase(path);
                done_.notify_all();
            }
        });
    }

    // The picture read ahead from `path` in the state `key` names, if any.
    std::optional<QImage> take(const QString& path, const QString& key) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_.count(path) == 0; });
        const auto it = read_.find(path);
        if (it == read_.end()) return std::nullopt;
        auto [read_key, image] = std::move(it->second);
        read_.erase(it);
        if (read_key != key) return std::nullopt;
        return image;
    }

private:
    ReadAhead() = default;

    std::mutex mutex_;
    std::condition_variable done_;
    std::set<QString> pending_;
    std::map<QString, std::pair<QString, QImage>> read_;
    std::thread reading_;
};

}  // namespace

void read_pictures_ahead(const QStringList& paths) { ReadAhead::instance().start(paths); }

QPixmap shipped_picture(const QString& path) {
    // Kept in the pixmap cache, as a picture loaded by file name is, so the
    // headers and icons that show the same file share one decoded copy.
    const QFileInfo file(path);
    const QString state = file_key(file);
    const QString key = QStringLiteral("kavri_shipped:") + state;
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    const std::optional<QImage> read = ReadAhead::instance().take(path, state);
    picture = QPixmap::fromImage(read ? *read : read_png(path));
    if (!picture.isNull()) QPixmapCache::insert(key, picture);
    return picture;
}

QString double_size_path(const QString& path) {
    const QFileInfo file(path);
    const QString name = file.completeBaseName() + QStringLiteral("@2x.") + file.suffix();
    return file.path() == QStringLiteral(".") && !path.startsWith(QStringLiteral("./")) ? name
                                                                                           : file.path() + "/" + name;
}

QPixmap shipped_picture_at(const QString& path, QSize size, qreal ratio) {
    ratio = qMax<qreal>(1.0, ratio);
    const QSize device = size * ratio;
    QPixmap picture = shipped_picture(path);
    if (ratio > 1.0 && (picture.width() < device.width() || picture.height() < device.height())) {
        const QPixmap larger = shipped_picture(double_size_path(path));
        if (!larger.isNull()) picture = larger;
    }
    if (picture.isNull()) return picture;
    // The scaled copy of that picture (its cache key names it), kept too.
    const QString key = QStringLiteral("kavri_shipped_at:%1:%2x%3:%4")
                            .arg(picture.cacheKey())
                            .arg(device.width())
                            .arg(device.height())
                            .arg(ratio);
    QPixmap shown;
    if (QPixmapCache::find(key, &shown)) return shown;
    shown = picture.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, shown);
    return shown;
}

qreal screen_ratio() { return qApp ? qApp->devicePixelRatio() : 1.0; }

QIcon shipped_icon(const QString& path) {
    QIcon icon;
    for (const QString& file : {path, double_size_path(path)}) {
        const QPixmap picture = shipped_picture(file);
        if (!picture.isNull()) icon.addPixmap(picture);
    }
    return icon;
}

}  // namespace kavri::shell
