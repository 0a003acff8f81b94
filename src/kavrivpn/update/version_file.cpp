#include "kavrivpn/update/version_file.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <stdexcept>

namespace kavri::update {

QString read_current_version(const QString& file) {
    const QString fallback = QStringLiteral("1.0.0");
    try {
        if (!QFileInfo::exists(file)) {
            write_line("Version file not found, using default 1.0.0");
            analytics::record_event("version_file_not_found");
            return fallback;
        }
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(in.errorString().toStdString());
        const QByteArray bytes = in.readAll();
        if (in.error() != QFileDevice::NoError) throw std::runtime_error(in.errorString().toStdString());
        QTextCodec::ConverterState state;
        const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0) throw std::runtime_error("version.txt is not UTF-8 text");
        const QString version = text.trimmed();
        write_line("Read version from file: " + version.toStdString());
        return version;
    } catch (const std::exception& e) {
        write_line(std::string("Error reading version file: ") + e.what());
        analytics::record_failure(e);
        return fallback;
    }
}

}  // namespace kavri::update
