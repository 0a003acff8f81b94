/*
 * Runs a private Xvfb server and drives it by starting a command-line tool for each action.
 * start() has to succeed first: it stores the display number that run() hands to the tools through
 * DISPLAY. Input, window searches and pictures all go through run(), which blocks until the tool
 * ends or its time is up. Each run() replaces the last output and error, so read them before the
 * next action.
 */
#include "support/x_display.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

namespace kavri::testing {

XDisplay::~XDisplay() { kill(); }

bool XDisplay::start(const QString& screen) {
    // Xvfb now and then ends at once when many start together ("Failed to
    // compile keymap"): that is the test machine's trouble, so it gets
    // another go. One that runs but gives no display is not retried.
    constexpr int kTries = 3;
    for (int tried = 1;; ++tried) {
        if (start_once(screen)) return true;
        // An Xvfb that could not be started at all is also NotRunning, so it uses up the three
        // tries too. The last failure's output stays unread in server_ for complaints() to
        // collect.
        if (tried == kTries || server_.state() != QProcess::NotRunning) return false;
        failed_starts_ += server_.readAllStandardError().toStdString() + "\n";
    }
}

bool XDisplay::start_once(const QString& screen) {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!server_.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    // With -displayfd 1 Xvfb writes its display number to standard output once it is ready.
    // Waiting for a whole line keeps a half-written number from being read; a server that exits
    // ends the wait early.
    while (waited.elapsed() < 60000 && !server_.canReadLine() && server_.state() == QProcess::Running)
        server_.waitForReadyRead(100);
    number_ = QString::fromLatin1(server_.readLine()).trimmed();
    // Gives a server that is on its way out time to reach NotRunning, the state start() needs to
    // see before it tries again.
    if (number_.isEmpty()) server_.waitForFinished(10000);
    return !number_.isEmpty();
}

std::string XDisplay::complaints() {
    // Reading drains the buffer, so a second call repeats only the text kept in failed_starts_.
    return failed_starts_ + server_.readAllStandardError().toStdString() + " state " +
           std::to_string(server_.state()) + " exit " + std::to_string(server_.exitCode());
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
    // Cleared before the outcome is known, so a tool that fails to start can't leave the previous
    // run's output looking like its own.
    last_output_.clear();
    last_error_.clear();
    const std::string what = (program + " " + args.join(' ')).toStdString();
    if (!p.waitForStarted(10000)) {
        last_error_ = what + ": did not start";
        return false;
    }
    if (!p.waitForFinished(timeout_ms)) {
        // A search with --sync waits for as long as no window matches, so this limit is what ends
        // it.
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
    // Several matches come one to a line; value(0) gives an empty string when there is no line.
    return last_output_.split('\n', Qt::SkipEmptyParts).value(0).trimmed();
}

bool XDisplay::answer(const QString& title, int timeout_ms) {
    // One xdotool process chains the search and the key press, with %1 standing for the first
    // window found.
    return run("xdotool", {"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1", "key",
                           "--clearmodifiers", "Return"},
               timeout_ms);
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
