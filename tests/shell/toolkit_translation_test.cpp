// Qt's own texts in the interface's language: the translation file staged
// beside the program, and what a person sees of it, the context menu of the
// sign-in form's e-mail field and a message box's button.

#include "kavrivpn/account/sign_in_form.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "kavrivpn/shell/toolkit_translation.h"
#include "support/line_capture.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using kavri::shell::install_toolkit_translation;

class ToolkitTranslation : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    static QString staged_file() { return QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/qtbase_ru.qm"); }
    // A folder holding a copy of the staged file.
    QString folder_with_the_file(QTemporaryDir& dir) {
        EXPECT_TRUE(QFile::copy(staged_file(), dir.filePath(QStringLiteral("qtbase_ru.qm"))));
        return dir.path();
    }
};

// The menu a right click on `field` opens, read while it is open; the
// texts without their mnemonic marks and shortcuts.
QStringList context_menu_of(QLineEdit* field) {
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, field->rect().center(),
                                  field->mapToGlobal(field->rect().center()));
    QApplication::sendEvent(field, &right_click);
    // The field pops its menu up and returns; it stays open until closed.
    QStringList texts;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return {QStringLiteral("<no menu open>")};
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
    menu->close();
    return texts;
}

TEST_F(ToolkitTranslation, TheSignInFieldsMenuAndTheDialogButtonSpeakRussian) {
    ASSERT_TRUE(QFile::exists(staged_file())) << "the build stages no translation beside the program";
    ASSERT_EQ(install_toolkit_translation(*qApp, {QStringLiteral(KAVRIVPN_TEST_STAGE_DIR)}), staged_file());

    kavri::account::SignInForm form;
    form.show();
    auto* email = form.findChild<QLineEdit*>(QStringLiteral("login_email_input"));
    ASSERT_TRUE(email);
    email->setText(QStringLiteral("someone@kavrivpn.local"));
    email->selectAll();
    const QStringList menu = context_menu_of(email);
    EXPECT_EQ(menu, (QStringList{"Отменить действие", "Повторить действие", "Вырезать", "Копировать", "Вставить",
                                 "Удалить", "Выделить всё"}));

    DarkMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Close);
    // Qt's Russian keeps "OK" as it is written in Russian interfaces too.
    const std::pair<QMessageBox::StandardButton, const char*> buttons[] = {
        {QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Отмена"}, {QMessageBox::Close, "Закрыть"}};
    for (const auto& [which, text] : buttons)
        EXPECT_EQ(box.button(which)->text().remove(QLatin1Char('&')), QString::fromUtf8(text));
}

TEST_F(ToolkitTranslation, WithoutTheFileTheToolkitSpeaksEnglishAndOneLineSaysSo) {
    QTemporaryDir empty;
    kavri::testing::LineCapture lines;
    EXPECT_EQ(install_toolkit_translation(*qApp, {empty.path()}), QString());
    EXPECT_EQ(lines.starting_with("Qt's own texts stay in English: no qtbase_ru.qm in ").size(), 1u);

    QLineEdit field;
    field.show();
    const QStringList menu = context_menu_of(&field);
    EXPECT_TRUE(menu.contains(QStringLiteral("Select All"))) << menu.join(", ").toStdString();
}

TEST_F(ToolkitTranslation, TheFirstFolderWithAFileThatLoadsWins) {
    QTemporaryDir missing, broken, first, second;
    QFile bad(broken.filePath(QStringLiteral("qtbase_ru.qm")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a translation");
    bad.close();
    const QString first_folder = folder_with_the_file(first);
    const QString second_folder = folder_with_the_file(second);
    EXPECT_EQ(install_toolkit_translation(*qApp, {missing.path() + "/gone", broken.path(), first_folder, second_folder}),
              QDir(first_folder).filePath(QStringLiteral("qtbase_ru.qm")));
    EXPECT_EQ(qApp->findChildren<QTranslator*>().size(), 1);
}

TEST_F(ToolkitTranslation, TheProgramsOwnFolderComesBeforeQtsOwn) {
    const QStringList folders = kavri::shell::toolkit_translation_folders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders.front(), QCoreApplication::applicationDirPath());
}

}  // namespace
