#pragma once
// The country names shown for a server record's two-letter code.

#include "common/json.h"

#include <QString>

namespace kavri::connection {

// The code is compared in upper case; a code the table lacks is shown as the
// upper-cased code itself.
QString country_name_for_code(const QString& code);

// The name for a server record: empty text when it has no "country".
QString country_name_of(const Json& server);

}  // namespace kavri::connection
