#pragma once
// The client's own version: the text of "version.txt" beside the program.

#include <QString>

namespace kavri::update {

// The content of `file` with white space stripped from both ends (it may be
// empty); "1.0.0" when the file is missing or can't be read. Writes the
// diagnostic line of each case and records what went wrong.
QString read_current_version(const QString& file = QStringLiteral("version.txt"));

}  // namespace kavri::update
