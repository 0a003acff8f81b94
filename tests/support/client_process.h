#pragma once
// Runs the staged client binary as a real child process, from its own
// folder, with private per-user places and the analytics host of the test's
// choosing, in a PID namespace of its own (its sweeps by name can only ever
// see itself). The child is given an offscreen display unless DISPLAY is
// set for it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kavri::testing {

class ClientProcess {
public:
    ClientProcess();
    ~ClientProcess();

    // Variables for the child; set before start().
    QProcessEnvironment& environment() { return env_; }
    // The child's APPDATA and XDG_CONFIG_HOME live below this folder.
    QString home() const { return home_.path(); }
    QString appdata() const { return home_.path() + QStringLiteral("/appdata"); }
    void set_posthog(const QString& host, const QString& key = QStringLiteral("phc_test"));

    // False when the child could not be started, or no private PID
    // namespace can be made on this machine (the test must not go on then).
    bool start();
    // Waits for the child to end; false on time-out.
    bool wait_for_exit(int timeout_ms);
    // Signals the client itself, not the namespace's `unshare` parent.
    void send_signal(int signal_number);
    int exit_code() const { return process_.exitCode(); }
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }
    // The client's process id as this test sees it; 0 until it runs.
    qint64 pid();

    // Everything the child wrote to standard output so far, as lines.
    QStringList output_lines();
    // Waits until some output line contains `text`.
    bool wait_for_line(const QString& text, int timeout_ms);

private:
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray output_;
};

}  // namespace kavri::testing
