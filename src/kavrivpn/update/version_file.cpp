#include "kavrivpn/update/version_file.h"

#include "analytics/analytics.h"
#include "common/paths.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "platform/regular_file.h"

#include <QTextCodec>

#include <stdexcept>

namespace kavri::update {
namespace {

// A version is a few bytes; anything longer is no version file of ours.
constexpr std::size_t MAX_VERSION_FILE_BYTES = 4096;

}  // namespace

QString read_current_version(const QString& file) {
    const QString fallback = QStringLiteral("1.0.0");
    try {
        const platform::FileRead read = platform::read_regular_file(
            path_from_utf8(file.toStdString()), MAX_VERSION_FILE_BYTES, platform::FinalLink::Follow);
        if (read.outcome == platform::FileReadOutcome::Missing) {
            write_line("Version file not found, using default 1.0.0");
            analytics::record_event("version_file_not_found");
            return fallback;
        }
        if (read.outcome != platform::FileReadOutcome::Read) throw std::runtime_error(read.error);
        QTextCodec::ConverterState state;
        const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(
            read.bytes.data(), static_cast<int>(read.bytes.size()), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0) throw std::runtime_error("version.txt is not UTF-8 text");
        const QString version = text.trimmed();
        write_line("Read version from file: " + version.toStdString());
        return version;
    } catch (const std::exception& e) {
        report_failure("Error reading version file", e);
        return fallback;
    }
}

}  // namespace kavri::update
