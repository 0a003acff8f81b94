#pragma once
// An X server of the test's own (Xvfb picks a free display and says which)
// and real input through it: xdotool sends pointer and key events over the
// XTEST extension, as a person's would arrive, and `import` takes pictures.
// Nothing here reaches into the program under test.

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace kavri::testing {

class XDisplay {
public:
    XDisplay() = default;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay();

    // Starts Xvfb with one screen of `screen` (WxHxDepth); false when it
    // gave no display.
    bool start(const QString& screen = QStringLiteral("1600x1000x24"));
    // ":N", for DISPLAY.
    QString name() const { return ":" + number_; }
    bool running() const { return server_.state() == QProcess::Running; }
    // What Xvfb wrote to standard error, and how it stands.
    std::string complaints();
    // Ends the server at once (a test may take the display away mid-run).
    void kill();

    // Runs `program` against this display to its end; false when it could
    // not start, did not end within `timeout_ms` or ended with a failure
    // (last_error() says which).
    bool run(const QString& program, const QStringList& args, int timeout_ms = 60000);
    // The standard output of the last run().
    const QString& last_output() const { return last_output_; }
    const std::string& last_error() const { return last_error_; }

    // Waits until a visible window whose name matches `title` is mapped.
    bool wait_for_window(const QString& title, int timeout_ms = 60000);
    // The id of the first visible window titled `title`, empty when none.
    QString window_id(const QString& title);
    // A button click at `at` inside the window titled `title`.
    bool click(const QString& title, QPoint at, int button = 1);
    // A button click at `at` on the screen.
    bool click_on_screen(QPoint at, int button = 1);
    // Types `text` into whatever holds the keyboard focus.
    bool type(const QString& text);
    // Presses keys by their names ("Return", "ctrl+a").
    bool key(const QString& keys);
    // Waits for a visible window titled `title` (a dialog), gives it the
    // keyboard and presses Return in it.
    bool answer(const QString& title, int timeout_ms = 60000);
    // A picture of the whole screen, or of one window.
    bool screenshot(const QString& path);
    bool screenshot_window(const QString& title, const QString& path);

private:
    bool start_once(const QString& screen);

    QProcess server_;
    QString number_;
    std::string failed_starts_;  // what the servers that ended at once said
    QString last_output_;
    std::string last_error_;
};

}  // namespace kavri::testing
