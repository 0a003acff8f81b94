#include "kavrivpn/kit/shipped_picture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmapCache>

namespace kavri::shell {

QPixmap shipped_picture(const QString& path) {
    // Kept in the pixmap cache, as a picture loaded by file name is, so the
    // headers and icons that show the same file share one decoded copy; a
    // file that changes is read again.
    const QFileInfo file(path);
    const QString key = QStringLiteral("kavri_shipped:%1:%2:%3")
                            .arg(file.absoluteFilePath())
                            .arg(file.lastModified().toMSecsSinceEpoch())
                            .arg(file.size());
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    QImageReader reader(path, "png");
    // Told the format and not to guess it, the reader asks no plugin.
    reader.setAutoDetectImageFormat(false);
    picture = QPixmap::fromImage(reader.read());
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
    QPixmap shown = picture.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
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
