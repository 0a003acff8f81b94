#pragma once

#include <QPixmap>
#include <QString>

namespace kavri::shell {

// A PNG picture the client ships beside the program (logo.png, power.png),
// read with Qt's own PNG reader. Read by file name alone, a picture is
// first offered to every image format plugin (GIF, ICO, JPEG, SVG with the
// SVG module), which loads them all into the process. Null when the file is
// missing or is not a PNG picture.
QPixmap shipped_picture(const QString& path);

}  // namespace kavri::shell
