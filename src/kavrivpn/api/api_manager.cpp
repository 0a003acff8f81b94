#include "kavrivpn/api/api_manager.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "analytics/failure_report.h"

#include <QNetworkAccessManager>
#include <QNetworkConfigurationManager>
#include <QtNetwork/qtnetworkglobal.h>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

using kavri::analytics::record_event;

APIManager::APIManager(QString base, QObject* parent) : QObject(parent), base_url(std::move(base)) {}

APIManager::~APIManager() {
    if (network_preparation_.joinable()) network_preparation_.join();
}

void APIManager::prepare_network() {
#if QT_CONFIG(bearermanagement)
    if (network_ || network_preparation_.joinable()) return;
    network_preparation_ = std::thread([] {
        // Qt makes its one configuration manager (the bearer plugins, their
        // thread and D-Bus connections) with the first user, on that user's
        // thread, under its own lock; a network manager made later finds it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        QNetworkConfigurationManager configurations;
#pragma GCC diagnostic pop
    });
#endif
}

QNetworkAccessManager& APIManager::network() {
    if (!network_) {
        if (network_preparation_.joinable()) network_preparation_.join();
        network_ = new QNetworkAccessManager(this);
        network_->setObjectName(QStringLiteral("api_network"));
        connect(network_, &QNetworkAccessManager::finished, this, &APIManager::finished);
    }
    return *network_;
}

void APIManager::set_token(const QString& new_token) {
    token = new_token;
    // The token never reaches a diagnostic line, whoever prints it.
    if (!token.isEmpty()) kavri::register_secret(token.toStdString());
    record_event("api_token_set");
}

QString APIManager::request_url(const QString& base, const QString& endpoint) {
    QString url = base + QStringLiteral("/api/") + endpoint;
    if (endpoint.contains(QLatin1Char('?'))) {
        while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    } else if (!url.endsWith(QLatin1Char('/'))) {
        url += QLatin1Char('/');
    }
    return url;
}

QByteArray APIManager::request_body(const kavri::Json& data) {
    const std::string text = kavri::to_text(data, kavri::NonAscii::Escaped);
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

QNetworkReply* APIManager::make_request(const QString& endpoint, const QString& method, const kavri::Json& data) {
    try {
        if (!data.is_null() && !data.is_object()) throw std::invalid_argument("request data must be a JSON object");

        QNetworkRequest request{QUrl(request_url(base_url, endpoint))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token.isEmpty()) request.setRawHeader("Authorization", "Token " + token.toUtf8());

        QNetworkReply* reply = nullptr;
        if (method == QLatin1String("GET")) {
            reply = network().get(request);
        } else if (method == QLatin1String("POST")) {
            const bool has_data = data.is_object() && !data.empty();
            reply = network().post(request, has_data ? request_body(data) : QByteArray());
        }
        if (reply) bound(reply);
        return reply;
    } catch (const std::exception& e) {
        kavri::report_failure("Error in APIManager.make_request", e);
        record_event("api_request_error",
                     {{"endpoint", endpoint.toStdString()}, {"method", method.toStdString()}, {"error", e.what()}});
        return nullptr;
    }
}

bool APIManager::within_limits(const QNetworkReply* reply) const {
    return reply->bytesAvailable() <= limits_.max_bytes;
}

void APIManager::bound(QNetworkReply* reply) const {
    const std::int64_t max_bytes = limits_.max_bytes;
    // The reply never buffers much more than the bound, however fast the
    // bytes come; a length announced over the bound, or bytes past it
    // arriving, abort the reply at once, which then finishes with an error
    // and is routed like any failed request (and released there). Nobody
    // reads the reply before it has finished, so each check looks at what
    // it holds and what it announced. Qt stops reading a little short of a
    // full buffer (a chunked body's framing counts against it), so the
    // buffer has room past the bound: a bound of its own size could stall
    // the reply just below it until the time bound.
    constexpr std::int64_t kRoomPastTheBound = 64 * 1024;
    reply->setReadBufferSize(max_bytes + kRoomPastTheBound);
    auto over_bound = [reply, max_bytes] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        return reply->bytesAvailable() > max_bytes || (announced.isValid() && announced.toLongLong() > max_bytes);
    };
    // One line says which bound cut the reply (the failure itself is the
    // router's), once: aborts are queued and a reply may pass a bound twice.
    auto cut = [reply](const std::string& why) {
        if (reply->property("kavri_cut").toBool()) return;
        reply->setProperty("kavri_cut", true);
        kavri::write_line("Reply aborted: " + why + " from " + reply->url().toString().toStdString());
        // Queued: an abort from inside the reply's own signal is lost (Qt
        // goes on reading), one from the event loop is not.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto check = [reply, over_bound, cut, max_bytes] {
        if (reply->isRunning() && over_bound()) cut("more than " + std::to_string(max_bytes) + " bytes");
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    connect(reply, &QIODevice::readyRead, reply, check);
    connect(reply, &QNetworkReply::downloadProgress, reply, check);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    const auto max_time = limits_.max_time;
    connect(deadline, &QTimer::timeout, reply, [reply, cut, max_time] {
        if (reply->isRunning()) cut("no end within " + std::to_string(max_time.count()) + " ms");
    });
    connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(limits_.max_time);
}
