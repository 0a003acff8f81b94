#pragma once
// The service API client: every request of the window to the service goes
// through make_request; replies are announced by the manager's finished
// signal and routed by the window (VPNClient::handle_api_response).
// The QNetworkAccessManager that sends is made on the first request: making
// one loads Qt's bearer plugins and D-Bus, which a start that sends nothing
// (signed out) never needs.

#include "common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <thread>

class QNetworkAccessManager;
class QNetworkReply;

class APIManager : public QObject {
    Q_OBJECT
public:
    // `base` is the service's scheme and host, without a trailing "/".
    explicit APIManager(QString base, QObject* parent = nullptr);
    ~APIManager() override;

    // What one reply may cost: a larger or slower one is aborted and takes
    // the request-failure path, so a hostile or broken service can neither
    // grow the client without bound nor keep a request open for ever.
    struct ReplyLimits {
        std::int64_t max_bytes = 4 * 1024 * 1024;
        std::chrono::milliseconds max_time{30000};
    };
    void set_reply_limits(ReplyLimits limits) { limits_ = limits; }
    // A reply's bytes can arrive faster than it can be aborted: one that got
    // past the bound anyway is refused here, by whoever reads it.
    bool within_limits(const QNetworkReply* reply) const;

    // Known requests are coming (a stored session was found): Qt's network
    // set-up, which loads its bearer plugins and asks the system's network
    // services over D-Bus while the GUI thread waits, starts now on a thread
    // of its own, so it overlaps the window's construction. The first
    // request waits for what is left of it. Once is enough; later calls and
    // calls after the first request do nothing.
    void prepare_network();

    // Every change of the token goes through here (empty clears it).
    void set_token(const QString& new_token);

    // Sends `method` ("GET" or "POST") to base URL + "/api/" + endpoint. For
    // POST a non-empty JSON object `data` is the body; GET ignores it. Returns
    // the reply, or nullptr when nothing was sent. Never throws.
    QNetworkReply* make_request(const QString& endpoint, const QString& method = QStringLiteral("GET"),
                                const kavri::Json& data = kavri::Json());

    // The request URL: a trailing "/" appended, or every trailing "/" removed
    // when the endpoint carries a query.
    static QString request_url(const QString& base, const QString& endpoint);
    // The request body: members in the caller's order, ", " and ": "
    // separators, non-ASCII as \uXXXX.
    static QByteArray request_body(const kavri::Json& data);

    QString base_url;
    QString token;

signals:
    // Every reply of make_request, once it has finished.
    void finished(QNetworkReply* reply);

private:
    // The manager that carries the requests, made now if it wasn't yet; its
    // replies are its children, so they are this object's descendants.
    QNetworkAccessManager& network();
    void bound(QNetworkReply* reply) const;

    ReplyLimits limits_;
    QNetworkAccessManager* network_ = nullptr;
    std::thread network_preparation_;
};
