#pragma once
// The window's backdrop: a diagonal gradient from its top left corner to its
// bottom right one, under everything the window shows. Drawing it over the
// whole window is the largest single step of the first paint (a million and
// more pixels, each computed); it depends on nothing but the window's size,
// so it is drawn into a picture on a thread of its own while the window is
// built, and the first paint copies the picture. Later paints draw the
// gradient where they paint, and the picture is let go.

#include <QBrush>
#include <QImage>
#include <QSize>

#include <thread>

class QPainter;
class QRegion;

namespace kavri::shell {

class WindowBackdrop {
public:
    WindowBackdrop() = default;
    // Waits for a drawing still under way.
    ~WindowBackdrop();
    WindowBackdrop(const WindowBackdrop&) = delete;
    WindowBackdrop& operator=(const WindowBackdrop&) = delete;

    // The gradient, in the unit square of whatever it fills.
    static QBrush brush();

    // Starts drawing the picture for a window of `size` at `pixel_ratio`
    // device pixels per pixel.
    void prepare(QSize size, qreal pixel_ratio);

    // Paints the backdrop of a window of `size` within `region`: from the
    // picture if one was drawn for this size and ratio, otherwise directly.
    // Once a paint has covered the whole window, the picture is let go.
    void paint(QPainter& painter, const QRegion& region, QSize size);

    // Whether a picture is held (drawn or being drawn).
    bool holds_picture() const { return picture_size_.isValid(); }

private:
    void release_picture();

    std::thread drawing_;
    QImage picture_;
    QSize picture_size_;
    qreal picture_ratio_ = 1.0;
};

}  // namespace kavri::shell
