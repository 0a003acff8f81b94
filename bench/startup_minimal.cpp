// The yardstick: a minimal Qt Widgets program showing one empty main window.
#include "startup_probe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1400, 800);
    window.show();
    kavri::bench::report_when_idle();
    return app.exec();
}
