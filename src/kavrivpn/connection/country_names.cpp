/*
 * Turns a country code into its Russian display name by scanning one fixed table; the two QString
 * functions only prepare their input and end in the same scan.
 */
#include "kavrivpn/connection/country_names.h"

#include <array>
#include <utility>

namespace kavri::connection {

std::string country_display_name(const std::string& upper_code) {
    static const std::array<std::pair<const char*, const char*>, 9> names{{
        {"US", "США"},
        {"UK", "Великобритания"},
        {"GB", "Великобритания"},
        {"DE", "Германия"},
        {"NL", "Нидерланды"},
        {"SE", "Швеция"},
        {"FI", "Финляндия"},
        {"FR", "Франция"},
        {"AT", "Австрия"},
    }};
    // The match is exact, so the code must already be in upper case: "DE" gives "Германия", but
    // "de" would come back as "de".
    for (const auto& [code, name] : names) {
        if (upper_code == code) return name;
    }
    return upper_code;
}

QString country_name_for_code(const QString& code) {
    return QString::fromStdString(country_display_name(code.toUpper().toStdString()));
}

QString country_name_of(const Json& server) {
    if (!server.is_object()) return {};
    const auto it = server.find("country");
    // A "country" that is null or a number counts as missing, because get<std::string>() would
    // throw on it.
    if (it == server.end() || !it->is_string()) return {};
    return country_name_for_code(QString::fromStdString(it->get<std::string>()));
}

}  // namespace kavri::connection
