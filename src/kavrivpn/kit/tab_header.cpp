#include "kavrivpn/kit/tab_header.h"

#include "kavrivpn/kit/shipped_picture.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavri::shell {

TabHeader create_tab_header(QVBoxLayout* page_layout, const QString& title, bool place_button) {
    TabHeader header;
    // Made in the page it heads: moved there later, the whole header would be
    // styled a second time.
    header.panel = new GlassPanel(page_layout->parentWidget());
    auto* row = new QHBoxLayout(header.panel);
    row->setContentsMargins(25, 25, 25, 25);

    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        auto* logo = new QLabel(header.panel);
        logo->setTextFormat(Qt::PlainText);
        logo->setObjectName(QStringLiteral("header_logo"));
        logo->setPixmap(shipped_picture_at(QStringLiteral("logo.png"), QSize(40, 40), screen_ratio()));
        row->addWidget(logo);
        row->addSpacing(15);
    }

    header.title = new QLabel(title, header.panel);
    header.title->setTextFormat(Qt::PlainText);
    header.title->setObjectName(QStringLiteral("header_title"));
    header.title->setStyleSheet(QStringLiteral(
        "font-size: 28px; font-weight: 600; color: #ffffff; background: transparent;"));
    row->addWidget(header.title);
    row->addStretch();

    header.welcome = new QLabel(QStringLiteral("Добро пожаловать, Пользователь"), header.panel);
    header.welcome->setObjectName(QStringLiteral("header_welcome"));
    // It shows a name the service sent: plain text, never markup.
    header.welcome->setTextFormat(Qt::PlainText);
    header.welcome->setStyleSheet(QStringLiteral(
        "font-size: 22px; font-weight: 500; color: #e0e0e0; margin-right: 30px; margin-bottom: 0px;"));
    row->addWidget(header.welcome);

    // Parented to the panel even when not placed, so it is owned and freed
    // with the page; an unplaced button stays hidden.
    header.logout_button = new QPushButton(QStringLiteral("Выйти"), header.panel);
    header.logout_button->setObjectName(QStringLiteral("header_logout_button"));
    header.logout_button->setFixedSize(140, 50);
    header.logout_button->setStyleSheet(QStringLiteral(
        "font-size: 16.5px; border: 2px solid #d0d0d0; padding: 0px;"));
    if (place_button) {
        row->addWidget(header.logout_button);
    } else {
        header.logout_button->hide();
    }

    page_layout->addWidget(header.panel);
    return header;
}

}  // namespace kavri::shell
