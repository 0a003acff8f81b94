/*
 * Asks the service for a payment link and turns the reply into a browser page or an error signal.
 * create_payment sends the GET and ties the reply to its card; once it has finished,
 * handle_payment_response runs read_reply inside a try block. read_reply reports the outcomes it
 * expects and throws for the rest, which the handler logs and turns into a message. No payment
 * state sits in the object, so requests may overlap.
 */
#include "kavrivpn/tariffs/payment_flow.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "kavrivpn/api/api_manager.h"
#include "account/reply_router.h"
#include "kavrivpn/kit/url_opener.h"
#include "kavrivpn/tariffs/plan_card.h"
#include "analytics/failure_report.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <stdexcept>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;

namespace kavri::tariffs {
namespace {

// A body that is not JSON: its own line, failure and dialog.
struct NotJson : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The plan's figures for the events; "unknown" when the reply lost its card.
struct PlanFigures {
    Json amount = "unknown";
    Json duration_days = "unknown";
    Json duration_text = "unknown";
};

// Copies the figures at once, so read_reply needs the card only at its start and not after a
// signal whose receivers may run for long.
PlanFigures figures_of(const PlanCard* card) {
    PlanFigures f;
    if (card) {
        f.amount = card->backend_amount();
        f.duration_days = card->duration_days();
        f.duration_text = card->duration_text().toStdString();
    }
    return f;
}

// Only a web address goes to the browser: a link of any other scheme (a
// file, a script, a custom handler) counts as no link.
bool is_web_link(const std::string& text) {
    if (text.empty()) return false;
    const QUrl url(QString::fromStdString(text));
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// A string is shown as it is, a missing or null "error" becomes the fixed message, and anything
// else is shown as its JSON: {"error": 5} gives "5".
QString error_text_of(const Json& reply) {
    const auto it = reply.find("error");
    if (it == reply.end() || it->is_null()) return QStringLiteral("Неизвестная ошибка при создании платежа");
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(to_text(*it, NonAscii::Raw));
}

}  // namespace

PaymentFlow::PaymentFlow(APIManager& api, std::shared_ptr<shell::UrlOpener> urls, QObject* parent)
    : QObject(parent), api_(api), urls_(std::move(urls)) {}

// The id "a&b" with 300 and 2 gives "platega/create-payment/?userid=a%26b&amount=300&method=2".
// The encoded id is plain ASCII, so fromLatin1 loses nothing.
QString PaymentFlow::payment_endpoint(const QString& user_id, int amount, int method) {
    return QStringLiteral("platega/create-payment/?userid=") + QString::fromLatin1(QUrl::toPercentEncoding(user_id)) +
           QStringLiteral("&amount=") + QString::number(amount) + QStringLiteral("&method=") + QString::number(method);
}

// Returns without waiting for the reply. With `this` as the connection's context, the handler is
// dropped if this object goes first; if the card goes first, the QPointer turns null and the
// events say "unknown".
void PaymentFlow::create_payment(const QString& user_id, int amount, int method, PlanCard* card) {
    const QString endpoint = payment_endpoint(user_id, amount, method);
    write_line("Creating payment via APIManager: " + endpoint.toStdString());
    QNetworkReply* reply = api_.make_request(endpoint, QStringLiteral("GET"));
    if (!reply) {
        emit error_raised(QStringLiteral("Не удалось создать запрос на оплату"));
        record_event("payment_request_failed");
        return;
    }
    // Each reply keeps its own card, so two requests in flight each report
    // their own plan. The manager's router sees the reply first and passes it
    // over unread.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, plan = QPointer<PlanCard>(card)] { handle_payment_response(reply, plan.data()); });
}

// NotJson is caught before std::exception because it derives from it; the other way round its own
// message would never show. Everything is caught because Qt does not support exceptions leaving a
// slot.
void PaymentFlow::handle_payment_response(QNetworkReply* reply, const PlanCard* card) {
    try {
        read_reply(reply, card);
    } catch (const NotJson& e) {
        write_line(std::string("JSON decode error in payment response: ") + e.what());
        record_failure("JSONDecodeError", e.what());
        emit error_raised(QStringLiteral("Ошибка обработки ответа от сервера оплаты"));
    } catch (const std::exception& e) {
        report_failure("Unexpected error in payment response", e);
        emit error_raised(QStringLiteral("Неожиданная ошибка: ") + QString::fromStdString(e.what()));
    } catch (...) {
        report_unknown_failure("Unexpected error in payment response");
        emit error_raised(QStringLiteral("Неожиданная ошибка: unknown error"));
    }
    // Last, after any dialog has closed.
    reply->deleteLater();
}

void PaymentFlow::read_reply(QNetworkReply* reply, const PlanCard* card) {
    const PlanFigures plan = figures_of(card);

    if (reply->error() != QNetworkReply::NoError) {
        // The body of an error reply is never read.
        const std::string error = reply->errorString().toStdString();
        // Qt sets this attribute only when an HTTP answer came. A 502 is logged as "Status: 502";
        // a refused connection has no code, so the line says "None" and the event carries null.
        const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const Json status = status_attr.isValid() ? Json(status_attr.toInt()) : Json();
        write_line("Payment API Error: " + error + ", Status: " + (status.is_null() ? std::string("None") : status.dump()));
        emit error_raised(QStringLiteral("Ошибка соединения с сервером оплаты"));
        record_event("payment_creation_http_error", {{"error", error}, {"status_code", status}});
        return;
    }

    // `body` only points into `bytes`, so `bytes` has to stay alive and unchanged while `body` is
    // used.
    const QByteArray bytes = reply->readAll();
    const std::string_view body(bytes.constData(), static_cast<size_t>(bytes.size()));
    const account::DecodedBody decoded = account::decode_reply_body(body);
    // Checked before the raw line is written, so only valid UTF-8 gets into it; text that is not
    // JSON is still logged before its exception is thrown.
    if (decoded.status == account::DecodedBody::Status::NotUtf8) throw std::runtime_error(decoded.error);
    write_line("Raw payment response: " + std::string(body));
    if (decoded.status == account::DecodedBody::Status::NotJson) throw NotJson(decoded.error);
    if (decoded.status != account::DecodedBody::Status::Ok) throw std::runtime_error(decoded.error);
    const Json& parsed = decoded.value;
    write_line("Payment response parsed: " + account::printable_reply(parsed));
    // Valid JSON such as [] or "ok" gets this far, but the lookups below need an object.
    if (!parsed.is_object()) throw std::runtime_error("payment response is not a JSON object: " + account::printable_reply(parsed));

    const auto success = parsed.find("success");
    // Only a JSON true counts. A missing value, 1 or "true" goes to the failure branch at the end,
    // and the type check keeps get<bool>() from throwing.
    if (success != parsed.end() && success->is_boolean() && success->get<bool>()) {
        const auto link = parsed.find("payment_link");
        if (link != parsed.end() && link->is_string() && is_web_link(link->get<std::string>())) {
            // The id is optional: without it the event carries null and the link is opened all the
            // same.
            const auto transaction = parsed.find("transaction_id");
            record_event("payment_created", {{"transaction_id", transaction == parsed.end() ? Json() : *transaction},
                                             {"amount", plan.amount},
                                             {"method", kPaymentMethod},
                                             {"duration_days", plan.duration_days},
                                             {"duration_text", plan.duration_text}});
            urls_->open(QUrl(QString::fromStdString(link->get<std::string>())));
            return;
        }
        emit error_raised(QStringLiteral("Не удалось получить ссылку для оплаты"));
        record_event("payment_creation_no_link", {{"response", parsed}});
        return;
    }

    const QString error = error_text_of(parsed);
    emit error_raised(QStringLiteral("Ошибка создания платежа: ") + error);
    record_event("payment_creation_failed", {{"error", error.toStdString()}, {"response", parsed}});
}

}  // namespace kavri::tariffs
