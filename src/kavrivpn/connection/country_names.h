#pragma once
// Display names of the countries the service has servers in, shared by the
// connection tab and the server catalogue.

#include "common/json.h"

#include <QString>

#include <string>

namespace kavri::connection {

// `upper_code` is the server's `country` in upper case. A code the table
// lacks is shown as itself, so an empty code gives empty text.
std::string country_display_name(const std::string& upper_code);

// Any letter case.
QString country_name_for_code(const QString& code);

// The name for a server record: empty text when it has no "country".
QString country_name_of(const Json& server);

}  // namespace kavri::connection
