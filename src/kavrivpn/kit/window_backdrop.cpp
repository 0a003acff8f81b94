#include "kavrivpn/kit/window_backdrop.h"

#include <QColor>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QRegion>

#include <utility>

namespace kavri::shell {
namespace {

// Fills `rect` the way a style sheet's background fills a widget's rectangle.
void fill(QPainter& painter, const QRect& rect) { painter.fillRect(rect, WindowBackdrop::brush()); }

}  // namespace

WindowBackdrop::~WindowBackdrop() { release_picture(); }

QBrush WindowBackdrop::brush() {
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, QColor(0x08, 0x08, 0x08));
    gradient.setColorAt(1, QColor(0x14, 0x14, 0x14));
    return QBrush(gradient);
}

void WindowBackdrop::prepare(QSize size, qreal pixel_ratio) {
    release_picture();
    if (size.isEmpty()) return;
    picture_size_ = size;
    picture_ratio_ = pixel_ratio;
    // The picture's pixels are the device pixels the window's paint would
    // compute: the same painting steps on an image of the same format.
    picture_ = QImage(size * pixel_ratio, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(pixel_ratio);
    drawing_ = std::thread([this, size] {
        QPainter painter(&picture_);
        fill(painter, QRect(QPoint(0, 0), size));
    });
}

void WindowBackdrop::paint(QPainter& painter, const QRegion& region, QSize size) {
    const QRect whole(QPoint(0, 0), size);
    const bool from_picture = holds_picture() && size == picture_size_ &&
                              qFuzzyCompare(painter.device()->devicePixelRatioF(), picture_ratio_);
    if (!from_picture) {
        release_picture();
        painter.save();
        painter.setClipRegion(region);
        fill(painter, whole);
        painter.restore();
        return;
    }
    if (drawing_.joinable()) drawing_.join();
    // Each device pixel of the picture lands on its own device pixel: copied,
    // not scaled, at any ratio.
    painter.save();
    painter.setClipRegion(region);
    painter.drawImage(QPointF(0, 0), picture_);
    painter.restore();
    // (QRegion::contains only tells whether a rectangle overlaps.)
    if ((QRegion(whole) - region).isEmpty()) release_picture();
}

void WindowBackdrop::release_picture() {
    if (drawing_.joinable()) drawing_.join();
    picture_ = QImage();
    picture_size_ = QSize();
}

}  // namespace kavri::shell
