#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace kavri::shell {

// A PNG picture the client ships beside the program (logo.png, power.png),
// read with Qt's own PNG reader. Read by file name alone, a picture is
// first offered to every image format plugin (GIF, ICO, JPEG, SVG with the
// SVG module), which loads them all into the process. Null when the file is
// missing or is not a PNG picture.
QPixmap shipped_picture(const QString& path);

// The same picture drawn twice as large ("logo.png" -> "logo@2x.png"), for
// screens with more than one device pixel per pixel.
QString double_size_path(const QString& path);

// The picture ready to be shown at `size` (in pixels, aspect ratio kept) on a
// screen of `ratio` device pixels per pixel: read from its double size file
// where the ratio asks for more than the picture has and that file exists,
// scaled smoothly to the device pixels and carrying that ratio, so a scaled
// screen gets a sharp picture of the same size. Null when the picture is.
QPixmap shipped_picture_at(const QString& path, QSize size, qreal ratio);

// The ratio of the screens the window is shown on (the highest, when they
// differ).
qreal screen_ratio();

// An icon (window, notification area) from the picture and, where it
// exists, its double size file; the icon picks the one a place needs.
QIcon shipped_icon(const QString& path);

}  // namespace kavri::shell
