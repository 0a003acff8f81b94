/*
 * Copies the outcome of a blocking wait on one attempt into Qt signals, with a cancelled wait
 * ending in silence.
 */
#include "kavrivpn/account/google/google_auth_worker.h"

#include "analytics/analytics.h"

namespace kavri::google {

// The attempt is taken once, here, so the manager must have started it before the worker is built.
// A later attempt in the manager doesn't change what this worker watches.
GoogleAuthWorker::GoogleAuthWorker(GoogleAuthManager* manager, std::chrono::seconds timeout, QObject* parent)
    : QThread(parent), auth_manager(manager), attempt_(manager->current_attempt()), timeout_(timeout) {}

void GoogleAuthWorker::cancel() {
    if (attempt_) attempt_->cancel();
}

void GoogleAuthWorker::run() {
    try {
        // Thrown inside the try, so a missing attempt reaches the GUI as an error signal like
        // other failures.
        if (!attempt_) throw std::runtime_error("no sign-in attempt to wait for");
        const GoogleAuthManager::WaitResult result = auth_manager->wait_for_code(*attempt_, timeout_);
        switch (result.outcome) {
            case GoogleAuthManager::WaitOutcome::Code:
                emit finished(QString::fromStdString(result.code));
                break;
            case GoogleAuthManager::WaitOutcome::TimedOut:
                emit error(QStringLiteral("Время ожидания авторизации истекло"));
                analytics::record_event("google_auth_worker_timeout");
                break;
            case GoogleAuthManager::WaitOutcome::Cancelled:
                break;
        }
    } catch (const std::exception& e) {
        // Caught here because an exception must not leave a thread's run().
        emit error(QStringLiteral("Ошибка при авторизации: ") + QString::fromUtf8(e.what()));
        analytics::record_failure(e);
    }
}

}  // namespace kavri::google
