// The yardstick: a minimal Qt Widgets program showing one empty main window.
// With KAVRIVPN_BENCH_MINIMAL_TEXT=1 the window shows one line of text, which
// is what any text on screen costs (the font configuration read, one font
// loaded, its glyphs drawn): the client's texts are measured against that.
#include "startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char** argv) {
    kavri::bench::phase("main");
    QApplication app(argc, argv);
    kavri::bench::phase("application");
    QMainWindow window;
    window.resize(1400, 800);
    if (std::getenv("KAVRIVPN_BENCH_MINIMAL_TEXT")) {
        window.setCentralWidget(new QLabel(QStringLiteral("Регистрация"), &window));
    }
    kavri::bench::report_when_idle_after_first_paint();
    window.show();
    return app.exec();
}
