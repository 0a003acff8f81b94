/*
 * Runs the client under `unshare`, collects its standard output and lets a test wait for it or
 * signal it. The constructor prepares the environment, which may be changed until start() hands it
 * to the process. QProcess knows only the `unshare` parent, so pid() looks up that parent's first
 * child whenever the client itself is meant. Output is appended to one buffer by whichever method
 * reads it, so earlier lines can still be found later.
 */
#include "support/client_process.h"

#include "support/private_pid_namespace.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <csignal>

namespace kavri::testing {

ClientProcess::ClientProcess() : env_(QProcessEnvironment::systemEnvironment()) {
    QDir().mkpath(appdata());
    QDir().mkpath(home() + QStringLiteral("/config"));
    env_.insert(QStringLiteral("APPDATA"), appdata());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
    env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // No configuration file: only what the test sets below counts.
    env_.insert(QStringLiteral("KAVRIVPN_CONFIG"), home() + QStringLiteral("/none.ini"));
    env_.insert(QStringLiteral("KAVRIVPN_POSTHOG_KEY"), QString());
    env_.insert(QStringLiteral("KAVRIVPN_POSTHOG_HOST"), QString());
    env_.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // Decided once, here: adding DISPLAY through environment() later leaves the offscreen platform
    // in place.
    if (!env_.contains(QStringLiteral("DISPLAY"))) env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
}

ClientProcess::~ClientProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void ClientProcess::set_posthog(const QString& host, const QString& key) {
    env_.insert(QStringLiteral("KAVRIVPN_POSTHOG_HOST"), host);
    env_.insert(QStringLiteral("KAVRIVPN_POSTHOG_KEY"), key);
}

bool ClientProcess::start() {
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR));
    if (!private_pid_namespace_available()) return false;
    process_.start(QStringLiteral("unshare"),
                   private_pid_namespace_arguments() + QStringList{QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn")});
    if (!process_.waitForStarted(10000)) return false;
    // waitForStarted() only vouches for `unshare`; the client appears as its child a little later.
    QDeadlineTimer deadline(10000);
    while (pid() == 0 && process_.state() == QProcess::Running && !deadline.hasExpired()) QThread::msleep(5);
    return pid() != 0;
}

qint64 ClientProcess::pid() {
    if (process_.state() == QProcess::NotRunning) return 0;
    return first_child_of(process_.processId());
}

bool ClientProcess::wait_for_exit(int timeout_ms) {
    const bool done = process_.waitForFinished(timeout_ms);
    output_ += process_.readAllStandardOutput();
    // waitForFinished() also returns false for a process that had already ended, so the state
    // decides.
    return done || process_.state() == QProcess::NotRunning;
}

void ClientProcess::send_signal(int signal_number) {
    // Does nothing once the client is gone: kill() with pid 0 would signal the test's own process
    // group.
    if (const qint64 client = pid()) ::kill(static_cast<pid_t>(client), signal_number);
}

QStringList ClientProcess::output_lines() {
    output_ += process_.readAllStandardOutput();
    // Decoding the whole buffer each time keeps a character split between two reads intact.
    return QString::fromUtf8(output_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool ClientProcess::wait_for_line(const QString& text, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        for (const auto& line : output_lines()) {
            if (line.contains(text)) return true;
        }
        // Checked after the output, so a line printed just before the exit still counts.
        if (process_.state() == QProcess::NotRunning) return false;
        process_.waitForReadyRead(50);
    }
    return false;
}

}  // namespace kavri::testing
