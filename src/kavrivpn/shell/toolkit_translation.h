#pragma once
// The toolkit's own texts (the standard dialog buttons, the text fields'
// context menu, ...) in the interface's language: Qt's Russian translation.

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace kavri::shell {

// The translation file: Qt's own texts in Russian.
inline constexpr const char* kToolkitTranslationFile = "qtbase_ru.qm";

// Where the file is looked for, in this order: beside the program (where an
// installation ships it), then in Qt's own translations folder.
QStringList toolkit_translation_folders();

// Loads the first file among `folders` that loads and installs it in `app`,
// which owns it from then on. Returns the file's path, or an empty text when
// there is none (the toolkit then speaks English, and one line says so).
QString install_toolkit_translation(QCoreApplication& app,
                                    const QStringList& folders = toolkit_translation_folders());

}  // namespace kavri::shell
