#include "kavrivpn/connection/country_names.h"

#include <QHash>

namespace kavri::connection {

QString country_name_for_code(const QString& code) {
    static const QHash<QString, QString> names{
        {QStringLiteral("US"), QStringLiteral("США")},
        {QStringLiteral("UK"), QStringLiteral("Великобритания")},
        {QStringLiteral("GB"), QStringLiteral("Великобритания")},
        {QStringLiteral("DE"), QStringLiteral("Германия")},
        {QStringLiteral("NL"), QStringLiteral("Нидерланды")},
        {QStringLiteral("SE"), QStringLiteral("Швеция")},
        {QStringLiteral("FI"), QStringLiteral("Финляндия")},
        {QStringLiteral("FR"), QStringLiteral("Франция")},
        {QStringLiteral("AT"), QStringLiteral("Австрия")},
    };
    const QString upper = code.toUpper();
    return names.value(upper, upper);
}

QString country_name_of(const Json& server) {
    if (!server.is_object()) return {};
    const auto it = server.find("country");
    if (it == server.end() || !it->is_string()) return {};
    return country_name_for_code(QString::fromStdString(it->get<std::string>()));
}

}  // namespace kavri::connection
