/*
 * Reads process details afresh from /proc on each call, with an empty or zero result for a process
 * that is gone.
 */
#include "support/process_watch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace kavri::testing {

std::vector<long> children_of(long pid) {
    std::vector<long> out;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& word : children.readAll().trimmed().split(' '))
        if (!word.isEmpty()) out.push_back(word.toLong());
    return out;
}

QString comm_of(long pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

char state_of(long pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // "<pid> (<comm>) <state> ...": the name may hold spaces and parentheses.
    const int close = stat.lastIndexOf(')');
    // Searching from the end skips parentheses in the name: in "7 (a) b) S 1" the last one is at
    // index 7, so the state is at 9.
    return close > 0 && close + 2 < stat.size() ? stat[close + 2] : 0;
}

long child_named(long parent, const QString& name) {
    for (long pid : children_of(parent))
        if (comm_of(pid) == name) return pid;
    return 0;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms) {
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (waited.elapsed() > timeout_ms) return false;
        QThread::msleep(static_cast<unsigned long>(poll_ms));
    }
    return true;
}

}  // namespace kavri::testing
