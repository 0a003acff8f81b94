// The yardstick: a minimal Qt Widgets program showing one empty main window.
// With KAVRIVPN_BENCH_MINIMAL_TEXT=1 the window shows one line of text, which
// is what any text on screen costs (the font configuration read, one font
// loaded, its glyphs drawn): the client's texts are measured against that.
// With KAVRIVPN_BENCH_MINIMAL_GRADIENT=1 the window's background is the
// client's diagonal gradient instead of a plain colour: what painting it
// costs, measured against the plain window; with =plain a style sheet
// that paints the plain colour, which tells the style sheet's own cost
// apart from the gradient's.
#include "startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    kavri::bench::phase("main");
    QApplication app(argc, argv);
    kavri::bench::phase("application");
    QMainWindow window;
    window.resize(1400, 800);
    if (std::getenv("KAVRIVPN_BENCH_MINIMAL_TEXT")) {
        window.setCentralWidget(new QLabel(QStringLiteral("Регистрация"), &window));
    }
    if (const char* gradient = std::getenv("KAVRIVPN_BENCH_MINIMAL_GRADIENT")) {
        window.setStyleSheet(std::string_view(gradient) == "plain"
                                 ? QStringLiteral("QMainWindow { background: #080808; }")
                                 : QStringLiteral("QMainWindow { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, "
                                                  "stop: 0 #080808, stop: 1 #141414); }"));
        // As in the client: the gradient is drawn by the style sheet once,
        // over a plain fill (the style sheet's polish would otherwise make the
        // gradient the palette's fill too, drawn twice).
        window.ensurePolished();
        QPalette palette = window.palette();
        palette.setBrush(QPalette::Window, QColor(0x08, 0x08, 0x08));
        window.setPalette(palette);
    }
    kavri::bench::report_when_idle_after_first_paint();
    window.show();
    return app.exec();
}
