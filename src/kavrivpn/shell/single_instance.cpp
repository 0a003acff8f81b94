#include "kavrivpn/shell/single_instance.h"

#include "common/diagnostics.h"
#include "platform/instance_meeting.h"
#include "platform/platform_error.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

namespace kavri::shell {
namespace {

// Lines of the conversation: the running client says whether it is elevated,
// the new start says what it wants.
const std::string kElevated = "elevated";
const std::string kNotElevated = "user";
const std::string kShow = "show";
const std::string kQuit = "quit";
// How long a client that holds the lock gets to answer: it answers at once
// from a thread of its own, so this only covers one still starting up.
constexpr int kAnswerWaitMs = 5000;

// Made with its folder, which a first start may not have yet.
std::filesystem::path folder_path(const QString& folder) {
    QDir().mkpath(folder);
#ifdef _WIN32
    return std::filesystem::path(folder.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
#endif
}

}  // namespace

SingleInstance::SingleInstance(const QString& data_folder, bool elevated, QObject* parent)
    : QObject(parent), folder_(folder_path(data_folder)), elevated_(elevated), lock_(folder_ / "instance.lock") {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::serve() {
    // Requests come on the meeting point's thread and are posted to this
    // object, whose signals go out on its own thread; the server (and its
    // thread) ends before this object does.
    try {
        server_ = platform::MeetingServer::serve(
            folder_, elevated_ ? kElevated : kNotElevated, [this](const std::string& line) {
                QMetaObject::invokeMethod(
                    this,
                    [this, line] {
                        if (line == kShow) emit show_requested();
                        if (line == kQuit) emit quit_requested();
                    },
                    Qt::QueuedConnection);
            });
    } catch (const platform::PlatformError& e) {
        // This client runs all the same; a later start can't reach it and
        // says so rather than running beside it.
        problem_ = e.what();
        write_line(std::string("Other starts can't reach this client: ") + e.what());
    }
}

void SingleInstance::close() { server_.reset(); }

SingleInstance::Role SingleInstance::claim(int wait_ms) {
    switch (lock_.try_lock()) {
    case platform::InstanceLock::Outcome::Held:
        serve();
        return Role::First;
    case platform::InstanceLock::Outcome::Unusable:
        problem_ = lock_.error();
        return Role::Unguarded;
    case platform::InstanceLock::Outcome::HeldByAnother:
        break;
    }

    // Another client holds the folder; it may still be starting and not
    // serve yet, so keep trying for a short while.
    QDeadlineTimer deadline(wait_ms);
    QDeadlineTimer answer_deadline(qMin(wait_ms, kAnswerWaitMs));
    bool take_over = false;
    for (;;) {
        const auto reply = [&](const std::string& greeting) {
            take_over = elevated_ && greeting == kNotElevated;
            return take_over ? kQuit : kShow;
        };
        const auto wait = std::chrono::milliseconds(qBound<qint64>(1, answer_deadline.remainingTime(), 1000));
        const platform::Meeting meeting = platform::meet(folder_, reply, wait);
        if (meeting.outcome == platform::Meeting::Outcome::Answered) break;
        problem_ = meeting.problem;
        // Never told anything, and never a reason to run beside the holder.
        if (meeting.outcome == platform::Meeting::Outcome::NotOurs) return Role::Unanswered;
        if (lock_.try_lock() == platform::InstanceLock::Outcome::Held) {  // it ended meanwhile
            problem_.clear();
            serve();
            return Role::First;
        }
        if (answer_deadline.hasExpired()) return Role::Unanswered;
        QThread::msleep(100);
    }
    problem_.clear();
    if (!take_over) return Role::Redirected;

    // The other client quits as at a tray quit; its lock is released with
    // its end. One that doesn't end in time keeps the folder.
    for (;;) {
        if (lock_.try_lock() == platform::InstanceLock::Outcome::Held) break;
        if (deadline.hasExpired()) return Role::Redirected;
        QThread::msleep(50);
    }
    serve();
    return Role::TookOver;
}

SingleInstance::QuitOutcome SingleInstance::ask_to_quit(const QString& data_folder, int wait_ms) {
    if (!QFileInfo(data_folder).isDir()) return QuitOutcome::NoneRunning;
    const std::filesystem::path folder = folder_path(data_folder);
    platform::InstanceLock lock(folder / "instance.lock");
    if (lock.try_lock() != platform::InstanceLock::Outcome::HeldByAnother) return QuitOutcome::NoneRunning;

    // A client still starting may not serve its meeting point yet.
    QDeadlineTimer deadline(wait_ms);
    for (;;) {
        const auto wait = std::chrono::milliseconds(qBound<qint64>(1, deadline.remainingTime(), 1000));
        const platform::Meeting meeting =
            platform::meet(folder, [](const std::string&) { return kQuit; }, wait);
        if (meeting.outcome == platform::Meeting::Outcome::Answered) break;
        if (meeting.outcome == platform::Meeting::Outcome::NotOurs) return QuitOutcome::StillRunning;
        if (lock.try_lock() == platform::InstanceLock::Outcome::Held) return QuitOutcome::NoneRunning;
        if (deadline.hasExpired()) return QuitOutcome::StillRunning;
        QThread::msleep(100);
    }

    // Its lock is released with its end.
    for (;;) {
        if (lock.try_lock() == platform::InstanceLock::Outcome::Held) return QuitOutcome::Ended;
        if (deadline.hasExpired()) return QuitOutcome::StillRunning;
        QThread::msleep(50);
    }
}

}  // namespace kavri::shell
