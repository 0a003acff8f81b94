#pragma once
// Placeholder of the service API client; the request layer replaces it.

#include <QNetworkAccessManager>
#include <QString>

class APIManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit APIManager(QString base, QObject* parent = nullptr)
        : QNetworkAccessManager(parent), base_url(std::move(base)) {}
    QString base_url;
    QString token;
};
