/*
 * Builds the process chain unshare, ns_init, client, and finds the last two by walking children
 * down from outer_, the unshare process. start() has to succeed before run_inside(), which joins
 * the namespace through ns_init's pid. Standard output and error pile up in output_ and errors_,
 * so each read returns everything since the start.
 */
#include "support/namespaced_client.h"

#include "support/private_pid_namespace.h"
#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace kavri::testing {

NamespacedClient::NamespacedClient(QProcessEnvironment env) : env_(std::move(env)) {
    outer_.setProcessChannelMode(QProcess::SeparateChannels);
}

NamespacedClient::~NamespacedClient() {
    for (auto& p : inside_) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    if (outer_.state() != QProcess::NotRunning) {
        outer_.kill();  // --kill-child takes the namespace with it
        outer_.waitForFinished(10000);
    }
}

bool NamespacedClient::available() { return private_pid_namespace_available(); }

bool NamespacedClient::start(const QString& program, const QString& dir) {
    outer_.setProcessEnvironment(env_);
    outer_.setWorkingDirectory(dir.isEmpty() ? QStringLiteral(KAVRIVPN_TEST_STAGE_DIR) : dir);
    const QString client = program.isEmpty() ? QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/kavrivpn") : program;
    outer_.start("unshare", private_pid_namespace_arguments() + QStringList{KAVRIVPN_TEST_BINARY_DIR "/tests/support/ns_init", client});
    if (!outer_.waitForStarted(10000)) return false;
    // A running unshare doesn't yet mean a client: both forks below it must show up first.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && !client_pid()) QThread::msleep(10);
    return client_pid() != 0;
}

long NamespacedClient::init_pid() {
    const auto kids = children_of(outer_.processId());
    return kids.empty() ? 0 : kids.front();
}

// Ask while the client lives: orphans that ns_init adopts are its children too.
long NamespacedClient::client_pid() {
    const long init = init_pid();
    if (!init) return 0;
    const auto kids = children_of(init);
    return kids.empty() ? 0 : kids.front();
}

QProcess* NamespacedClient::run_inside(const QString& program, const QStringList& args, const QString& dir,
                                       const QProcessEnvironment& env) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env.isEmpty() ? env_ : env);
    p->setWorkingDirectory(dir.isEmpty() ? QStringLiteral(KAVRIVPN_TEST_STAGE_DIR) : dir);
    // The target is ns_init, because unshare --pid moves only its children, not itself, into the
    // new PID namespace.
    QStringList nsenter{"--target", QString::number(init_pid()), "--pid", "--mount"};
    // Without root the namespaces belong to a user namespace, which has to be joined as well.
    if (::geteuid() != 0) nsenter << "--user" << "--preserve-credentials";
    p->start("nsenter", nsenter + QStringList{"--", program} + args);
    p->waitForStarted(10000);
    // Held by pointer, so the QProcess handed out stays put when the vector grows; it dies with
    // this object.
    inside_.push_back(std::move(p));
    return inside_.back().get();
}

bool NamespacedClient::wait_until_empty(int timeout_ms) {
    const bool done = outer_.waitForFinished(timeout_ms);
    output_ += outer_.readAllStandardOutput();
    // waitForFinished() also returns false for a process that had already ended, hence the state
    // check.
    return done || outer_.state() == QProcess::NotRunning;
}

QString NamespacedClient::errors() {
    errors_ += outer_.readAllStandardError();
    return QString::fromUtf8(errors_);
}

QString NamespacedClient::output() {
    output_ += outer_.readAllStandardOutput();
    return QString::fromUtf8(output_);
}

// Counts occurrences over the whole output, not just new text: a line holding `text` twice counts
// as two.
bool NamespacedClient::wait_for_lines(const QString& text, int count, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        if (output().count(text) >= count) return true;
        // Reads once more after the exit, for output that came since the check above.
        if (outer_.state() == QProcess::NotRunning) return output().count(text) >= count;
        outer_.waitForReadyRead(50);
    }
    return false;
}

}  // namespace kavri::testing
