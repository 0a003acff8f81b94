#pragma once
// The real client binary in a private PID namespace (its sweep ends every
// process named like a core, and there it can only see its own), under
// ns_init, which stays until every process the client started has ended.
// More programs can be started inside the same namespace (a second client,
// a process named like a core) with nsenter.

#include "support/process_watch.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kavri::testing {

class NamespacedClient {
public:
    explicit NamespacedClient(QProcessEnvironment env);
    ~NamespacedClient();

    // Whether this machine lets a test make PID namespaces at all.
    static bool available();

    // Starts the staged client (or `program`) as the namespace's first
    // process's child, working directory `dir` (the staged client folder by
    // default).
    bool start(const QString& program = {}, const QString& dir = {});
    // The client's and ns_init's process ids as this test sees them; 0 until known.
    long client_pid();
    long init_pid();
    // A program run inside the namespace, with the client's environment or
    // `env`; the QProcess ends when it does.
    QProcess* run_inside(const QString& program, const QStringList& args = {}, const QString& dir = {},
                         const QProcessEnvironment& env = {});
    // Waits until the namespace is empty (ns_init ended): false on time-out.
    bool wait_until_empty(int timeout_ms);
    int status() const { return outer_.exitCode(); }
    // Waits until some output line of the client contains `text`.
    bool wait_for_line(const QString& text, int timeout_ms) { return wait_for_lines(text, 1, timeout_ms); }
    // Waits until `count` output lines of the client contain `text`.
    bool wait_for_lines(const QString& text, int count, int timeout_ms);
    QString output();
    // What the client (and ns_init) wrote to standard error so far.
    QString errors();

private:
    QProcessEnvironment env_;
    QProcess outer_;
    QByteArray output_;
    QByteArray errors_;
    std::vector<std::unique_ptr<QProcess>> inside_;
};

}  // namespace kavri::testing
