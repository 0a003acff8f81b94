#pragma once
// The thread that waits for the authorization code of one attempt and
// reports it to the GUI thread through its own signals.

#include "google/google_auth_manager.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <memory>

namespace kavri::google {

class GoogleAuthWorker : public QThread {
    Q_OBJECT
public:
    // Watches the manager's current attempt, and only that one.
    GoogleAuthWorker(GoogleAuthManager* auth_manager, std::chrono::seconds timeout = kCodeWaitTimeout,
                     QObject* parent = nullptr);

    GoogleAuthManager* const auth_manager;

    // Ends the wait at its next look without a signal: a newer attempt has
    // replaced this one.
    void cancel();

signals:
    // The code arrived (distinct from QThread's own end notification).
    void finished(const QString& code);
    void error(const QString& message);

protected:
    void run() override;

private:
    std::shared_ptr<SignInAttempt> attempt_;
    std::chrono::seconds timeout_;
};

}  // namespace kavri::google
