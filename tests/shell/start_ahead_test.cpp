// What a start prepares on threads of its own while the window is built:
// the window's backdrop (the gradient the window's style sheet used to draw)
// for the first paint, the fonts, and the shipped pictures.

#include "kavrivpn/kit/font_warmup.h"
#include "kavrivpn/kit/shipped_picture.h"
#include "kavrivpn/kit/window_backdrop.h"
#include "support/test_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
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

// A picture read ahead is the one the file held then; a file changed since
// is read again, one not read ahead is read as ever, a missing one is null.
TEST(PicturesReadAhead, ShowWhatTheFileHoldsWhenShown) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedWorkingDirectory cwd(dir.path());
    const auto write = [](const QString& path, QSize size, QColor colour) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path, "PNG"));
    };
    write(QStringLiteral("kept.png"), QSize(8, 6), Qt::red);
    write(QStringLiteral("changed.png"), QSize(8, 6), Qt::blue);
    write(QStringLiteral("later.png"), QSize(4, 4), Qt::green);

    kavri::shell::read_pictures_ahead(
        {QStringLiteral("kept.png"), QStringLiteral("changed.png"), QStringLiteral("missing.png")});
    // The last of the list: asking for it waits until all are read.
    EXPECT_TRUE(kavri::shell::shipped_picture(QStringLiteral("missing.png")).isNull());
    write(QStringLiteral("changed.png"), QSize(12, 9), Qt::yellow);

    const QImage kept = kavri::shell::shipped_picture(QStringLiteral("kept.png")).toImage();
    EXPECT_EQ(kept.size(), QSize(8, 6));
    EXPECT_EQ(kept.pixelColor(3, 3), QColor(Qt::red));
    const QImage changed = kavri::shell::shipped_picture(QStringLiteral("changed.png")).toImage();
    EXPECT_EQ(changed.size(), QSize(12, 9));
    EXPECT_EQ(changed.pixelColor(3, 3), QColor(Qt::yellow));
    EXPECT_EQ(kavri::shell::shipped_picture(QStringLiteral("later.png")).toImage().pixelColor(1, 1), QColor(Qt::green));
}

// A picture asked for at a size is scaled once and kept: asked again, it is
// the same picture; the file changed, it is scaled from the new one.
TEST(ShippedPictureAt, IsScaledOnceForEachStateOfTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedWorkingDirectory cwd(dir.path());
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QStringLiteral("logo.png"), "PNG"));

    const QPixmap first = kavri::shell::shipped_picture_at(QStringLiteral("logo.png"), QSize(10, 10), 1.0);
    const QPixmap again = kavri::shell::shipped_picture_at(QStringLiteral("logo.png"), QSize(10, 10), 1.0);
    EXPECT_EQ(first.size(), QSize(10, 5));
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    EXPECT_EQ(kavri::shell::shipped_picture_at(QStringLiteral("logo.png"), QSize(10, 10), 2.0).size(), QSize(20, 10));

    image = QImage(20, 40, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QStringLiteral("logo.png"), "PNG"));
    const QPixmap changed = kavri::shell::shipped_picture_at(QStringLiteral("logo.png"), QSize(10, 10), 1.0);
    EXPECT_EQ(changed.size(), QSize(5, 10));
    EXPECT_EQ(changed.toImage().pixelColor(2, 2), QColor(Qt::blue));
}

}  // namespace
