#pragma once
// The client ends every process named like a core, at start-up and at each
// connect. A test that runs the real binary starts it through `unshare` in a
// PID namespace of its own, where the only processes it can see are its own.

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace kavri::testing {

// Arguments for `unshare` that put the command in a private PID namespace
// (with a user namespace first where the test does not run as root). The
// namespace ends, and everything in it, when `unshare` does.
inline QStringList private_pid_namespace_arguments() {
    QStringList args{"--pid", "--fork", "--mount-proc", "--kill-child"};
    if (::geteuid() != 0) args = QStringList{"--user", "--map-root-user"} + args;
    return args;
}

// Whether this machine lets the test make such a namespace at all.
inline bool private_pid_namespace_available() {
    QProcess probe;
    probe.start("unshare", private_pid_namespace_arguments() + QStringList{"true"});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// The first child of `pid` (seen from outside the namespace): the command
// that `unshare --fork` started; 0 while it has none.
inline long first_child_of(long pid) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly)) return 0;
    return children.readAll().trimmed().split(' ').value(0).toLong();
}

// Whether process `pid` has a handler of its own for `signal_number` (so a
// test signals the client only once it will handle the signal).
inline bool catches_signal(long pid, int signal_number) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (mask >> (signal_number - 1)) & 1u;
        }
    }
    return false;
}

}  // namespace kavri::testing
