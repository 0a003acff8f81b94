#include "kavrivpn/account/form_card.h"

#include "kavrivpn/kit/form_styles.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStringList>
#include <QVBoxLayout>

namespace kavri::account::form {

// Every widget below is made as a child of the widget its layout lays out:
// made without a parent, adding it to the layout would move it there and
// style it a second time under the window's style sheet.

namespace {

constexpr int kCardWidth = 500;
constexpr int kCardSideMargin = 40;

// The card has a fixed width, so its height needs no width to be known. A
// word-wrapped message in it would otherwise make the window's scroll area
// size the whole page by its preferred heights, where the air above the card
// doesn't give way; the message gets its wrapped height as its minimum.
class Card : public QWidget {
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return false; }
};

}  // namespace

FormCard build_form_card(QWidget* page, const QString& title_text) {
    const QString page_name = page->objectName();
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);

    auto* container = new GlassPanel(page);
    auto* container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    container_layout->setAlignment(Qt::AlignTop);
    page_layout->addWidget(container);
    // 60 px above the card where the window has the room; in a shorter view
    // (the sign-up card with its messages at 800 px) the air goes first, so
    // the card's bottom row stays in view instead of the window scrolling.
    container_layout->addItem(new QSpacerItem(0, 60, QSizePolicy::Minimum, QSizePolicy::Preferred));

    auto* card = new Card(container);
    card->setObjectName(page_name + QStringLiteral("_card"));
    card->setFixedWidth(kCardWidth);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(form_card_style());
    FormCard f;
    f.card_layout = new QVBoxLayout(card);
    f.card_layout->setContentsMargins(kCardSideMargin, 0, kCardSideMargin, 40);
    f.card_layout->setSpacing(25);
    // The card's 50 px above its title give way too when the view is short.
    f.card_layout->addItem(new QSpacerItem(0, 50, QSizePolicy::Minimum, QSizePolicy::Preferred));
    container_layout->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);

    auto* title = new QLabel(title_text, card);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(page_name + QStringLiteral("_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(form_title_style());
    f.card_layout->addWidget(title);

    auto* block = new QWidget(card);
    f.form_layout = new QVBoxLayout(block);
    f.form_layout->setContentsMargins(0, 0, 0, 0);
    f.form_layout->setSpacing(10);
    f.card_layout->addWidget(block);
    return f;
}

QLabel* add_field_label(QVBoxLayout* form, const QString& text) {
    auto* label = new QLabel(text, form->parentWidget());
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(form_field_label_style());
    form->addWidget(label);
    return label;
}

QLineEdit* add_input(QVBoxLayout* form, const QString& name, const QString& placeholder, bool password) {
    auto* input = new QLineEdit(form->parentWidget());
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    if (password) input->setEchoMode(QLineEdit::Password);
    input->setStyleSheet(form_input_style(password));
    form->addWidget(input);
    return input;
}

QLabel* add_error_label(QVBoxLayout* form, const QString& name) {
    auto* label = new QLabel(form->parentWidget());
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(form_error_label_style());
    label->hide();
    form->addWidget(label);
    return label;
}

QPushButton* add_button(QVBoxLayout* layout, const QString& name, const QString& text, const QString& style) {
    auto* button = new QPushButton(text, layout->parentWidget());
    button->setObjectName(name);
    button->setStyleSheet(style);
    layout->addWidget(button);
    return button;
}

QPushButton* add_link_row(QVBoxLayout* card_layout, const QString& prompt, const QString& link_name,
                          const QString& link_text, const QString& link_style) {
    auto* row = new QWidget(card_layout->parentWidget());
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(prompt, row);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(form_link_label_style());
    row_layout->addWidget(label);
    auto* link = new QPushButton(link_text, row);
    link->setObjectName(link_name);
    link->setFlat(true);
    link->setStyleSheet(link_style);
    row_layout->addWidget(link);
    row_layout->addStretch();
    card_layout->addWidget(row, 0, Qt::AlignHCenter);
    return link;
}

void add_separator(QVBoxLayout* card_layout) {
    auto* line = new QFrame(card_layout->parentWidget());
    line->setObjectName(card_layout->parentWidget()->objectName() + QStringLiteral("_separator"));
    // A plain frame painted with its sheet's background: the line shape
    // would draw the palette's dark shadow (black) over it.
    line->setFrameShape(QFrame::NoFrame);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setFixedHeight(1);
    line->setStyleSheet(form_separator_style());
    card_layout->addWidget(line);
}

Json to_json_list(const QStringList& items) {
    Json list = Json::array();
    for (const auto& s : items) list.push_back(s.toStdString());
    return list;
}

void show_message(QLabel* label, const QString& text) {
    if (text.isEmpty()) {
        label->clear();
        label->hide();
        return;
    }
    label->setText(text);
    label->setMinimumHeight(label->heightForWidth(kCardWidth - 2 * kCardSideMargin));
    label->show();
}

}  // namespace kavri::account::form
