/*
 * Turns a country code into its Russian display name by scanning a fixed table. Matching is exact,
 * so a lower-case "us" comes back unchanged, while "UK" and "GB" share one name.
 */
#include "catalogue/country_names.h"

#include <array>
#include <utility>

namespace kavri::catalogue {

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
    for (const auto& [code, name] : names) {
        if (upper_code == code) return name;
    }
    return upper_code;
}

}  // namespace kavri::catalogue
