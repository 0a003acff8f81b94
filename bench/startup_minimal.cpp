// The yardstick: a minimal Qt Widgets program showing one empty main window.
#include "startup_probe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    kavri::bench::phase("main");
    QApplication app(argc, argv);
    kavri::bench::phase("application");
    QMainWindow window;
    window.resize(1400, 800);
    kavri::bench::report_when_idle_after_first_paint();
    window.show();
    return app.exec();
}
