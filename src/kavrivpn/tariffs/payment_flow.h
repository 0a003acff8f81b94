#pragma once
// Asking the service for a payment link and handing the link to the browser.
// The request goes through the window's APIManager like every other one, but
// its reply comes here, unread by the reply router; nothing about a payment
// is kept: its result shows in the next user information.

#include <QObject>
#include <QString>

#include <memory>

class APIManager;
class QNetworkReply;

namespace kavri::shell {
class UrlOpener;
}

namespace kavri::tariffs {

class PlanCard;

class PaymentFlow : public QObject {
    Q_OBJECT
public:
    PaymentFlow(APIManager& api, std::shared_ptr<shell::UrlOpener> urls, QObject* parent = nullptr);

    // The request's endpoint: the user id and the amount percent-encoded
    // into the query, so an id can't add or change parameters.
    static QString payment_endpoint(const QString& user_id, int amount, int method);

    // Sends the request for `card`'s plan; its reply, with the card, goes to
    // handle_payment_response.
    void create_payment(const QString& user_id, int amount, int method, PlanCard* card);

    // Every outcome of the reply: the link to the browser, or one error
    // dialog. Never throws; releases the reply last.
    void handle_payment_response(QNetworkReply* reply, const PlanCard* card);

signals:
    // An error dialog is due; returns once it has been closed.
    void error_raised(const QString& message);

private:
    void read_reply(QNetworkReply* reply, const PlanCard* card);

    APIManager& api_;
    std::shared_ptr<shell::UrlOpener> urls_;
};

}  // namespace kavri::tariffs
