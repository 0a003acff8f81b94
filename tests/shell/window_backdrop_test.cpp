// The window's backdrop: the gradient the window's style sheet used to draw,
// drawn for the first paint into a picture on a thread of its own, and the
// fonts read on a thread while the window is built.

#include "kavrivpn/kit/font_warmup.h"
#include "kavrivpn/kit/window_backdrop.h"
#include "support/test_window.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using kavri::shell::WindowBackdrop;
using namespace kavri::testing;

namespace {

// The device pixels a paint of `backdrop` within `region` leaves on an image
// of `size` at `ratio`, over the plain fill a window gets first.
QImage painted(WindowBackdrop& backdrop, QSize size, qreal ratio, const QRegion& region) {
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x08, 0x08, 0x08));
    QPainter painter(&image);
    painter.setClipRegion(region);
    backdrop.paint(painter, region, size);
    return image;
}

// What a style sheet with the window's former background drew on a widget
// of `size`.
QImage drawn_by_the_style_sheet(QSize size, qreal ratio) {
    QWidget widget;
    widget.setStyleSheet(QStringLiteral(
        "QWidget { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #080808, stop: 1 #141414); }"));
    widget.resize(size);
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x08, 0x08, 0x08));
    widget.render(&image);
    return image;
}

TEST(WindowBackdrop, PaintsWhatTheStyleSheetDrewFromThePictureAndDirectly) {
    struct Case {
        const char* name;
        QSize size;
        qreal ratio;
    };
    for (const Case& c : {Case{"the window's size", QSize(1400, 800), 1.0}, Case{"at twice the pixels", QSize(640, 360), 2.0},
                          Case{"at one and a half", QSize(301, 199), 1.5}}) {
        SCOPED_TRACE(c.name);
        const QImage expected = drawn_by_the_style_sheet(c.size, c.ratio);
        const QRect whole(QPoint(0, 0), c.size);

        WindowBackdrop direct;
        EXPECT_EQ(painted(direct, c.size, c.ratio, whole), expected) << "drawn directly";

        WindowBackdrop prepared;
        prepared.prepare(c.size, c.ratio);
        ASSERT_TRUE(prepared.holds_picture());
        EXPECT_EQ(painted(prepared, c.size, c.ratio, whole), expected) << "copied from the picture";

        // A part of the window, then the rest: each part as the whole shows it.
        WindowBackdrop in_parts;
        in_parts.prepare(c.size, c.ratio);
        const QRegion part = QRegion(QRect(5, 7, c.size.width() / 3, c.size.height() / 2)) +
                             QRect(c.size.width() / 2, 3, c.size.width() / 4, c.size.height() - 6);
        QImage image = painted(in_parts, c.size, c.ratio, part);
        ASSERT_TRUE(in_parts.holds_picture()) << "a partial paint keeps the picture";
        {
            QPainter painter(&image);
            const QRegion rest = QRegion(whole) - part;
            painter.setClipRegion(rest);
            in_parts.paint(painter, rest, c.size);
        }
        EXPECT_EQ(image, expected) << "in two parts";
    }
}

TEST(WindowBackdrop, LetsThePictureGoOnceAPaintCoversTheWindowOrTheSizeChanged) {
    const QSize size(400, 300);
    WindowBackdrop backdrop;
    EXPECT_FALSE(backdrop.holds_picture());
    backdrop.prepare(size, 1.0);
    EXPECT_TRUE(backdrop.holds_picture());
    painted(backdrop, size, 1.0, QRect(0, 0, 400, 299));
    EXPECT_TRUE(backdrop.holds_picture());
    painted(backdrop, size, 1.0, QRect(QPoint(0, 0), size));
    EXPECT_FALSE(backdrop.holds_picture()) << "the whole window painted";

    backdrop.prepare(size, 1.0);
    const QImage resized = painted(backdrop, QSize(500, 300), 1.0, QRect(0, 0, 500, 300));
    EXPECT_FALSE(backdrop.holds_picture()) << "a picture of another size is of no use";
    EXPECT_EQ(resized, drawn_by_the_style_sheet(QSize(500, 300), 1.0));

    backdrop.prepare(size, 1.0);
    painted(backdrop, size, 2.0, QRect(QPoint(0, 0), size));
    EXPECT_FALSE(backdrop.holds_picture()) << "nor one at another ratio";
}

// The shown window's first paint copies the picture, a later one draws the
// gradient: the same window either way.
TEST(WindowBackdrop, TheWindowsFirstAndLaterPaintsLookAlike) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedWorkingDirectory cwd(dir.path());
    TestCollaborators collab;
    VPNClient window(collab.bundle());
    window.show();
    const QImage first = window.grab().toImage();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage later = window.grab().toImage();
    EXPECT_EQ(first, later);
}

// The window's texts are measured on the GUI thread while the fonts are
// being read on the other: each waits for the reading, none reads again,
// and every text measures as it does once the reading is over.
TEST(FontWarmup, TextMeasuredWhileTheFontsAreReadMeasuresAsAfterwards) {
    kavri::shell::FontWarmup fonts;
    std::vector<int> during;
    for (int pixels : {13, 16, 18, 22}) {
        QFont font(QStringLiteral("Carlito"));
        font.setPixelSize(pixels);
        during.push_back(QFontMetrics(font).horizontalAdvance(QStringLiteral("Подключенный сервер:")));
    }
    fonts.wait();
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("Carlito")));
    std::vector<int> after;
    for (int pixels : {13, 16, 18, 22}) {
        QFont font(QStringLiteral("Carlito"));
        font.setPixelSize(pixels);
        QFontMetrics metrics(font);
        after.push_back(metrics.horizontalAdvance(QStringLiteral("Подключенный сервер:")));
    }
    EXPECT_EQ(during, after);
    EXPECT_LT(during.front(), during.back());
}

}  // namespace
