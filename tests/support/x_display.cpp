#include "support/x_display.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

namespace kavri::testing {

XDisplay::~XDisplay() { kill(); }

bool XDisplay::start(const QString& screen) {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!server_.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && !server_.canReadLine() && server_.state() == QProcess::Running)
        server_.waitForReadyRead(100);
    number_ = QString::fromLatin1(server_.readLine()).trimmed();
    return !number_.isEmpty();
}

std::string XDisplay::complaints() {
    return server_.readAllStandardError().toStdString() + " state " + std::to_string(server_.state()) + " exit " +
           std::to_string(server_.exitCode());
}

void XDisplay::kill() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(10000);
}

bool XDisplay::run(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name());
    p.setProcessEnvironment(env);
    p.start(program, args);
    last_output_.clear();
    last_error_.clear();
    const std::string what = (program + " " + args.join(' ')).toStdString();
    if (!p.waitForStarted(10000)) {
        last_error_ = what + ": did not start";
        return false;
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        last_error_ = what + ": did not end";
        return false;
    }
    last_output_ = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        last_error_ = what + ": status " + std::to_string(p.exitCode()) + ": " + p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool XDisplay::wait_for_window(const QString& title, int timeout_ms) {
    return run("xdotool", {"search", "--sync", "--onlyvisible", "--name", title}, timeout_ms);
}

QString XDisplay::window_id(const QString& title) {
    if (!run("xdotool", {"search", "--onlyvisible", "--name", title})) return {};
    return last_output_.split('\n', Qt::SkipEmptyParts).value(0).trimmed();
}

bool XDisplay::click(const QString& title, QPoint at, int button) {
    return run("xdotool", {"search", "--sync", "--onlyvisible", "--name", title, "mousemove", "--window", "%1",
                           QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

bool XDisplay::click_on_screen(QPoint at, int button) {
    return run("xdotool",
               {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

bool XDisplay::type(const QString& text) { return run("xdotool", {"type", "--delay", "40", text}); }

bool XDisplay::key(const QString& keys) { return run("xdotool", {"key", keys}); }

bool XDisplay::screenshot(const QString& path) { return run("import", {"-window", "root", path}); }

bool XDisplay::screenshot_window(const QString& title, const QString& path) {
    const QString id = window_id(title);
    if (id.isEmpty()) {
        last_error_ = "no window titled " + title.toStdString();
        return false;
    }
    return run("import", {"-window", id, path});
}

}  // namespace kavri::testing
