#pragma once
// The once-per-process version check: starts the background query and
// turns its outcome into "an update is required" or a diagnostic line.

#include "kavrivpn/update/update_checker_thread.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace kavri::update {

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    UpdateCheck(QString base_url, QString current_version, std::chrono::milliseconds query_timeout,
                QObject* parent = nullptr);
    // A query still waiting is never waited for nor destroyed while it runs:
    // it is let go and deletes itself once it has ended.
    ~UpdateCheck() override;

    // Starts the query; later calls do nothing (the check runs once).
    void check_for_updates();
    // The window has begun to close: an outcome arriving from now on is
    // dropped. Never waits for the query.
    void shut_down();

    // The query's thread once started, else null.
    UpdateCheckerThread* update_checker() const { return update_checker_; }

    void handle_update_check_result(const QString& latest_version, bool update_needed);
    void handle_update_check_error(const QString& message);

signals:
    void update_required(const QString& latest_version);

private:
    const QString base_url_;
    const QString current_version_;
    const std::chrono::milliseconds query_timeout_;
    QPointer<UpdateCheckerThread> update_checker_;
    bool started_ = false;
    bool closing_ = false;
};

}  // namespace kavri::update
