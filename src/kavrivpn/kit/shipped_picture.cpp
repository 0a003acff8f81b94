#include "kavrivpn/kit/shipped_picture.h"

#include <QDateTime>
#include <QFileInfo>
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

}  // namespace kavri::shell
