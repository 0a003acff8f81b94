#pragma once
// The background version query: one blocking GET of
// <base>/api/version/win on its own thread, answered by exactly one signal.

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>

namespace kavri::update {

class UpdateCheckerThread : public QThread {
    Q_OBJECT
public:
    // The longest a reply body may be; a version reply is a few bytes, so a
    // longer one is a faulty or hostile service, not something to hold.
    static constexpr long long MAX_REPLY_BYTES = 64 * 1024;

    // `timeout` bounds establishing the connection and each wait for data.
    UpdateCheckerThread(QString base_url, QString current_version, std::chrono::milliseconds timeout,
                        QObject* parent = nullptr);

    // From any thread: the owner no longer wants the outcome. A query still
    // waiting goes on until the service or the time-out ends it, then sends,
    // writes and records nothing.
    void abandon() { abandoned_ = true; }

    const QString base_url;
    const QString current_version;

signals:
    // After a reply with status 200.
    void update_found(const QString& latest_version, bool update_needed);
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    const std::chrono::milliseconds timeout_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace kavri::update
