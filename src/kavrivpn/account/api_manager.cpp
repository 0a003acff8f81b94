#include "kavrivpn/account/api_manager.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "kavrivpn/failure_report.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <stdexcept>

using kavri::analytics::record_event;

APIManager::APIManager(QString base, QObject* parent) : QNetworkAccessManager(parent), base_url(std::move(base)) {}

void APIManager::set_token(const QString& new_token) {
    token = new_token;
    // The token never reaches a diagnostic line, whoever prints it.
    if (!token.isEmpty()) kavri::register_secret(token.toStdString());
    record_event("api_token_set");
}

QString APIManager::request_url(const QString& base, const QString& endpoint) {
    QString url = base + QStringLiteral("/api/") + endpoint;
    // With a query, trailing slashes are cut so that none becomes part of the last value:
    // "items/?page=2/" ends in "?page=2". Without one, a closing slash is ensured: "items" becomes
    // "items/".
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

        if (method == QLatin1String("GET")) return get(request);
        if (method == QLatin1String("POST")) {
            const bool has_data = data.is_object() && !data.empty();
            return post(request, has_data ? request_body(data) : QByteArray());
        }
        return nullptr;
    } catch (const std::exception& e) {
        kavri::report_failure("Error in APIManager.make_request", e);
        record_event("api_request_error",
                     {{"endpoint", endpoint.toStdString()}, {"method", method.toStdString()}, {"error", e.what()}});
        return nullptr;
    }
}
