#pragma once
// One client per user: the first start for a data folder holds its lock and
// listens on a local socket named after the folder; a later start asks that
// one to bring its window forward and ends. The one exception is the elevated
// relaunch of TUN mode: an elevated start finding a non-elevated client asks
// it to quit (as at a tray quit) and takes over once it has ended.
// The lock is the system's lock on a file of the folder (platform/
// instance_lock.h): it ends with its process, so nothing is ever left stale,
// and taking it costs no write to the disk at start-up.

#include "platform/instance_lock.h"

#include <QLocalServer>
#include <QObject>
#include <QString>


namespace kavri::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `elevated`: whether this process runs with administrator rights.
    SingleInstance(const QString& data_folder, bool elevated, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        First,       // no other client: this one serves the folder
        Redirected,  // another client was asked to show its window: end now
        TookOver,    // an elevated start that had the other client quit
        Unguarded,   // the lock can't be used at all, or its holder never
                     // answers: run without the check
    };
    // `wait_ms` bounds how long a take-over waits for the other client's end
    // and how long a redirect tries to reach a client still starting up.
    Role claim(int wait_ms = 30000);

    // A start that only ends the running client (the uninstaller's, before
    // the client's files go): asks the client serving `data_folder` to quit,
    // as at a tray quit, and waits up to `wait_ms` for its end. Makes nothing
    // in a folder that isn't there.
    enum class QuitOutcome {
        NoneRunning,   // no client served the folder
        Ended,         // it quit
        StillRunning,  // it didn't answer or end in time
    };
    static QuitOutcome ask_to_quit(const QString& data_folder, int wait_ms = 30000);

    // The local socket (on Windows the named pipe \\.\pipe\<name>) of the
    // client serving `data_folder`. Its conversation: the client greets
    // with "elevated" or "user", then reads "show" or "quit", one a line.
    static QString server_name(const QString& data_folder);

signals:
    void show_requested();
    void quit_requested();

private:
    void listen();
    void serve(class QLocalSocket* peer);

    QString server_name_;
    bool elevated_;
    platform::InstanceLock lock_;
    QLocalServer server_;
};

}  // namespace kavri::shell
