#pragma once
// One client per user and data folder: the first start for a folder holds
// its lock and serves the folder's meeting point (platform/
// instance_meeting.h: private to this user, keyed by the folder alone); a
// later start asks that one to bring its window forward and ends. The one
// exception is the elevated relaunch of TUN mode: an elevated start finding
// a non-elevated client asks it to quit (as at a tray quit) and takes over
// once it has ended. A start that finds the lock held but nobody of this
// user answering never runs beside the holder: it says so and ends.
// The lock is the system's lock on a file of the folder (platform/
// instance_lock.h): it ends with its process, so nothing is ever left stale,
// and taking it costs no write to the disk at start-up.

#include "platform/instance_lock.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

namespace kavri::platform {
class MeetingServer;
}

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
        Unanswered,  // a living client holds the folder but nobody of this
                     // user answers for it: end now, touching nothing
        Unguarded,   // the lock can't be used at all: run without the check
    };
    // `wait_ms` bounds how long a take-over waits for the other client's end
    // and how long a redirect tries to reach a client still starting up.
    Role claim(int wait_ms = 30000);
    // What the last claim met when it couldn't reach the holder, or why this
    // client can't be reached; empty when nothing went wrong.
    const std::string& problem() const { return problem_; }
    // Stops serving the meeting point and removes it (at exit).
    void close();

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


signals:
    void show_requested();
    void quit_requested();

private:
    void serve();

    std::filesystem::path folder_;
    bool elevated_;
    platform::InstanceLock lock_;
    std::unique_ptr<platform::MeetingServer> server_;
    std::string problem_;
};

}  // namespace kavri::shell
