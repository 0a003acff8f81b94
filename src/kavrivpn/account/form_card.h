#pragma once
// The shared build of the sign-in and sign-up pages: a glass panel holding a
// fixed-width card with a title, a form block and rows of buttons and links.

#include "common/json.h"

#include <QString>

class QStringList;

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kavri::account::form {

struct FormCard {
    QVBoxLayout* card_layout = nullptr;  // buttons, links and separators
    QVBoxLayout* form_layout = nullptr;  // field labels, fields, the error label
};

// Page > GlassPanel > card "<page name>_card" > title "<page name>_title"
// and the form block; `page` must have its object name already.
FormCard build_form_card(QWidget* page, const QString& title_text);

QLabel* add_field_label(QVBoxLayout* form, const QString& text);
QLineEdit* add_input(QVBoxLayout* form, const QString& name, const QString& placeholder, bool password);
// Word-wrapped and hidden until a message is shown.
QLabel* add_error_label(QVBoxLayout* form, const QString& name);
QPushButton* add_button(QVBoxLayout* layout, const QString& name, const QString& text, const QString& style);
// A grey prompt followed by a flat link button, centred in the card.
QPushButton* add_link_row(QVBoxLayout* card_layout, const QString& prompt, const QString& link_name,
                          const QString& link_text, const QString& link_style);
void add_separator(QVBoxLayout* card_layout);

// The messages of a failed check, for the event that records them.
Json to_json_list(const QStringList& items);

// The label shows `text` ("" clears and hides it).
void show_message(QLabel* label, const QString& text);

}  // namespace kavri::account::form
