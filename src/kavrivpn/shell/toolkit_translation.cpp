/*
 * Tries the given folders in order for Qt's Russian texts and installs the first file that loads,
 * logging a line if none does.
 */
#include "kavrivpn/shell/toolkit_translation.h"

#include "common/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace kavri::shell {

// Call once the application object exists; applicationDirPath() needs it.
QStringList toolkit_translation_folders() {
    return {QCoreApplication::applicationDirPath(), QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
}

QString install_toolkit_translation(QCoreApplication& app, const QStringList& folders) {
    const QString name = QString::fromLatin1(kToolkitTranslationFile);
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(name);
        if (!QFileInfo(path).isFile()) continue;
        // The parent frees the translator with the application, as installTranslator() takes no
        // ownership; one that fails to load is deleted at once.
        auto* translator = new QTranslator(&app);
        // A file that is there but doesn't load: the next folder may hold a
        // good one.
        if (!translator->load(path)) {
            delete translator;
            continue;
        }
        app.installTranslator(translator);
        return path;
    }
    // Also reached when a file was found but none loaded.
    write_line("Qt's own texts stay in English: no " + name.toStdString() + " in " +
               folders.join(QStringLiteral(", ")).toStdString());
    return {};
}

}  // namespace kavri::shell
