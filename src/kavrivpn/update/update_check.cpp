/*
 * Runs the version query on a thread of its own and passes the outcome on in the thread this
 * object lives in. check_for_updates starts the query, the two handlers receive its signals, and
 * shut_down or the destructor cuts the tie without waiting. started_ and closing_ are set once and
 * never cleared, so a failed query is not repeated.
 */
#include "kavrivpn/update/update_check.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/update/update_checker_thread.h"

#include <utility>

namespace kavri::update {

UpdateCheck::UpdateCheck(QString base_url, QString current_version, std::chrono::milliseconds query_timeout,
                         QObject* parent)
    : QObject(parent),
      base_url_(std::move(base_url)),
      current_version_(std::move(current_version)),
      query_timeout_(query_timeout) {}

// A finished thread is still a child and is deleted by QObject's destructor.
UpdateCheck::~UpdateCheck() {
    if (!update_checker_ || update_checker_->isFinished()) return;
    // Destroying a running QThread aborts the process, and waiting would
    // hold the caller up to the query's time-out.
    UpdateCheckerThread* running = update_checker_;
    // The parent must be cleared before this destructor ends, or QObject would delete the running
    // thread with its other children.
    running->abandon();
    running->disconnect(this);
    running->setParent(nullptr);
    connect(running, &QThread::finished, running, &QObject::deleteLater);
    // It may have ended between the check above and the connection.
    if (running->isFinished()) running->deleteLater();
}

void UpdateCheck::check_for_updates() {
    if (started_ || closing_) return;
    started_ = true;
    auto* checker = new UpdateCheckerThread(base_url_, current_version_, query_timeout_, this);
    checker->setObjectName(QStringLiteral("update_checker"));
    // The signals are emitted inside run(), on the query's thread, so Qt queues them and the
    // handlers run in this object's thread. Connecting before start() means no outcome can be
    // missed.
    connect(checker, &UpdateCheckerThread::update_found, this, &UpdateCheck::handle_update_check_result);
    connect(checker, &UpdateCheckerThread::error_occurred, this, &UpdateCheck::handle_update_check_error);
    update_checker_ = checker;
    checker->start();
}

void UpdateCheck::shut_down() {
    // The flag is needed besides the disconnect: a queued call already posted would still be
    // delivered, and the handlers drop it by this test. It also stops a check not yet started.
    closing_ = true;
    if (update_checker_) {
        update_checker_->abandon();
        update_checker_->disconnect(this);
    }
}

void UpdateCheck::handle_update_check_result(const QString& latest_version, bool update_needed) {
    if (closing_) return;
    if (update_needed) {
        emit update_required(latest_version);
    } else {
        write_line("App is up to date");
    }
}

void UpdateCheck::handle_update_check_error(const QString& message) {
    if (closing_) return;
    write_line("Error checking for updates: " + message.toStdString());
    // Separate from what the thread records itself, so one failed query leaves an entry from each
    // side.
    analytics::record_event("update_check_ui_error", {{"error", message.toStdString()}});
}

}  // namespace kavri::update
