#include "kavrivpn/shell/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace kavri::shell {
namespace {

// Lines of the conversation: the running client says whether it is elevated,
// the new start says what it wants.
const QByteArray kElevated = "elevated\n";
const QByteArray kNotElevated = "user\n";
const QByteArray kShow = "show\n";
const QByteArray kQuit = "quit\n";
// How long a client that holds the lock gets to answer: its event loop
// accepts at once, so this only covers one still starting up.
constexpr int kAnswerWaitMs = 5000;

// Made with its folder, which a first start may not have yet.
std::filesystem::path lock_file_in(const QString& folder) {
    QDir().mkpath(folder);
#ifdef _WIN32
    return std::filesystem::path(folder.toStdWString()) / L"instance.lock";
#else
    return std::filesystem::path(QFile::encodeName(folder).toStdString()) / "instance.lock";
#endif
}

}  // namespace

QString SingleInstance::server_name(const QString& data_folder) {
    const QByteArray path = QFileInfo(data_folder).absoluteFilePath().toUtf8();
    return QStringLiteral("kavrivpn-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24));
}

SingleInstance::SingleInstance(const QString& data_folder, bool elevated, QObject* parent)
    : QObject(parent),
      server_name_(server_name(data_folder)),
      elevated_(elevated),
      lock_(lock_file_in(data_folder)) {
    // Only this user may talk to the running client.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) serve(peer);
    });
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listen() {
    // A socket left by a client that was killed is ours to replace: the lock
    // says nobody serves the folder.
    QLocalServer::removeServer(server_name_);
    server_.listen(server_name_);
}

void SingleInstance::serve(QLocalSocket* peer) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        while (peer->canReadLine()) {
            const QByteArray line = peer->readLine();
            if (line == kShow) emit show_requested();
            if (line == kQuit) emit quit_requested();
        }
        if (peer->bytesAvailable() > 64) peer->abort();
    });
    peer->write(elevated_ ? kElevated : kNotElevated);
}

SingleInstance::Role SingleInstance::claim(int wait_ms) {
    switch (lock_.try_lock()) {
    case platform::InstanceLock::Outcome::Held:
        listen();
        return Role::First;
    case platform::InstanceLock::Outcome::Unusable:
        return Role::Unguarded;
    case platform::InstanceLock::Outcome::HeldByAnother:
        break;
    }

    // Another client holds the folder; it may still be starting and not
    // listen yet, so keep trying for a short while.
    QDeadlineTimer deadline(wait_ms);
    QDeadlineTimer answer_deadline(qMin(wait_ms, kAnswerWaitMs));
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(server_name_);
        if (socket.waitForConnected(1000)) break;
        socket.abort();
        if (lock_.try_lock() == platform::InstanceLock::Outcome::Held) {  // it ended meanwhile
            listen();
            return Role::First;
        }
        // A holder that never answers (hung, or unable to listen) must not
        // keep every later start from running.
        if (answer_deadline.hasExpired()) return Role::Unguarded;
        QThread::msleep(100);
    }
    QByteArray greeting;
    while (!greeting.endsWith('\n') && socket.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime())))
        greeting += socket.readAll();

    const bool take_over = elevated_ && greeting == kNotElevated;
    socket.write(take_over ? kQuit : kShow);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    if (!take_over) return Role::Redirected;

    // The other client quits as at a tray quit; its lock is released with
    // its end. One that doesn't end in time keeps the folder.
    for (;;) {
        if (lock_.try_lock() == platform::InstanceLock::Outcome::Held) break;
        if (deadline.hasExpired()) return Role::Redirected;
        QThread::msleep(50);
    }
    listen();
    return Role::TookOver;
}

SingleInstance::QuitOutcome SingleInstance::ask_to_quit(const QString& data_folder, int wait_ms) {
    if (!QFileInfo(data_folder).isDir()) return QuitOutcome::NoneRunning;
    platform::InstanceLock lock(lock_file_in(data_folder));
    if (lock.try_lock() != platform::InstanceLock::Outcome::HeldByAnother) return QuitOutcome::NoneRunning;

    // A client still starting may not listen yet.
    QDeadlineTimer deadline(wait_ms);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(server_name(data_folder));
        if (socket.waitForConnected(1000)) break;
        socket.abort();
        if (lock.try_lock() == platform::InstanceLock::Outcome::Held) return QuitOutcome::NoneRunning;
        if (deadline.hasExpired()) return QuitOutcome::StillRunning;
        QThread::msleep(100);
    }
    QByteArray greeting;
    while (!greeting.endsWith('\n') && socket.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime())))
        greeting += socket.readAll();
    socket.write(kQuit);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);

    // Its lock is released with its end.
    for (;;) {
        if (lock.try_lock() == platform::InstanceLock::Outcome::Held) return QuitOutcome::Ended;
        if (deadline.hasExpired()) return QuitOutcome::StillRunning;
        QThread::msleep(50);
    }
}

}  // namespace kavri::shell
