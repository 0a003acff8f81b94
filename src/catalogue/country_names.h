#pragma once
// Display names of the countries the service has servers in, shared by the
// connection tab and the server catalogue.

#include "common/json.h"

#include <string>

namespace kavri::catalogue {

// `upper_code` is the server's `country` in upper case. A code the table
// lacks is shown as itself, so an empty code gives empty text.
std::string country_display_name(const std::string& upper_code);

}  // namespace kavri::catalogue
