/*
 * Shows the page that says an update is required and acts on its two buttons. UpdatePage only lays
 * out the texts and emits a signal per button; UpdateScreen creates it, connects it and hands it
 * out through page_ready. Skipping gives the page back through page_done, deletes it and goes on
 * as signed in or as guest, whichever the session says at that moment. Downloading shows a notice
 * and then opens the download address, leaving the page where it is.
 */
#include "kavrivpn/update/update_screen.h"

#include "account/account_session.h"
#include "analytics/analytics.h"
#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "kavrivpn/kit/url_opener.h"
#include "kavrivpn/kit/shipped_picture.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

using kavri::analytics::record_event;

namespace kavri::update {
namespace {

// The two buttons differ only in their colour: green for the download, red
// for the skip. A sheet's min-height counts inside the border, so 56 plus the
// two 2px borders is the button's fixed 60 (a min-height of 60 would draw it 64).
QString button_style(const char* rgb) {
    // One arg() call fills all four %1 markers: "0, 255, 171" gives rgba(0, 255, 171, 0.1) for the
    // background and the same colour at other strengths elsewhere.
    return QStringLiteral(
               "QPushButton { background: rgba(%1, 0.1); border: 2px solid rgba(%1, 0.3); color: #ffffff; "
               "font-size: 18px; font-weight: 600; min-height: 56px; min-width: 250px; }"
               "QPushButton:hover { background: rgba(%1, 0.15); border: 2px solid rgba(%1, 0.5); }")
        .arg(QLatin1String(rgb));
}

// At most MAX_SHOWN_VERSION characters of a version, the last of them "…"
// when it is longer, without controls or direction marks: the service's and
// the file's text can be anything, and a long one would push the buttons
// out of the window.
QString shown_version(const QString& version) {
    // Cleaned before it is measured, so the limit counts the characters that will be shown.
    QString shown = QString::fromStdString(display_text(version.toStdString()));
    if (shown.size() <= UpdatePage::MAX_SHOWN_VERSION) return shown;
    // With a limit of 10, nine characters and the "…" remain. If the tenth is the second half of a
    // surrogate pair, cutting there would leave its first half alone, so only eight are kept.
    int keep = UpdatePage::MAX_SHOWN_VERSION - 1;
    if (shown.at(keep).isLowSurrogate()) --keep;
    return shown.left(keep) + QChar(0x2026);
}

QPushButton* make_button(const QString& text, const char* object_name, const char* rgb, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(object_name));
    button->setFixedHeight(60);
    button->setStyleSheet(button_style(rgb));
    return button;
}

}  // namespace

// Set during static initialisation, so another file's static initialiser can't count on it being
// ready.
const QString UpdateScreen::TAB_TITLE = QStringLiteral("Обновление");

// The versions are written into the text once; showing another version takes a new page.
UpdatePage::UpdatePage(const QString& current_version, const QString& latest_version, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("update_tab"));
    auto* page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 0);

    auto* panel = new GlassPanel(this);
    panel->setObjectName(QStringLiteral("update_panel"));
    page_layout->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(50, 100, 50, 100);
    layout->setSpacing(40);

    auto* logo = new QLabel(panel);
    logo->setTextFormat(Qt::PlainText);
    logo->setObjectName(QStringLiteral("update_logo"));
    logo->setAlignment(Qt::AlignCenter);
    // A relative name is looked up in the process's working directory. When the file isn't there,
    // the label shows the name as text instead.
    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        logo->setPixmap(kavri::shell::shipped_picture_at(QStringLiteral("logo.png"), QSize(120, 120),
                                                         kavri::shell::screen_ratio()));
    } else {
        logo->setText(QStringLiteral("KAVRI VPN"));
        logo->setStyleSheet(QStringLiteral("font-size: 48px; color: #ffffff; font-weight: bold;"));
    }
    layout->addWidget(logo, 0, Qt::AlignCenter);

    auto* title = new QLabel(QStringLiteral("Требуется обновление"), panel);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("update_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 36px; font-weight: 600; color: #ffffff;"));
    layout->addWidget(title);

    // Joined with line breaks, the two empty entries become blank lines around the versions. This
    // relies on the label being plain text, since markup would fold the breaks into spaces.
    const QStringList lines{
        QStringLiteral("Ваша версия приложения устарела и не может быть использована."),
        QString(),
        QStringLiteral("Текущая версия: ") + shown_version(current_version),
        QStringLiteral("Доступна версия: ") + shown_version(latest_version),
        QString(),
        QStringLiteral("Для продолжения использования KAVRI VPN необходимо скачать последнюю версию приложения."),
        QStringLiteral("Работа с устаревшей версией невозможна."),
    };
    auto* message = new QLabel(lines.join(QLatin1Char('\n')), panel);
    message->setObjectName(QStringLiteral("update_message"));
    // Versions come from a file and the service: never read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("font-size: 18px; color: #e0e0e0;"));
    layout->addWidget(message);

    auto* row = new QHBoxLayout();
    row->setSpacing(20);
    // Stretches at both ends keep the two buttons together in the middle of the row.
    row->addStretch();
    QPushButton* download =
        make_button(QStringLiteral("Скачать обновление"), "update_download_button", "0, 255, 171", panel);
    QPushButton* skip = make_button(QStringLiteral("Пропустить"), "update_skip_button", "255, 68, 68", panel);
    row->addWidget(download);
    row->addWidget(skip);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();

    connect(download, &QPushButton::clicked, this, &UpdatePage::download_clicked);
    connect(skip, &QPushButton::clicked, this, &UpdatePage::skip_clicked);
}

UpdateScreen::UpdateScreen(const account::AccountSession& session, std::shared_ptr<shell::UrlOpener> url_opener,
                           QString base_url, QString current_version, QObject* parent)
    : QObject(parent),
      session_(session),
      url_opener_(std::move(url_opener)),
      base_url_(std::move(base_url)),
      current_version_(std::move(current_version)) {}

// Each call makes a new page without a parent, so the receiver of page_ready has to place it and
// take it over. The buttons are connected first, so they work as soon as the page is shown. The
// event gets the full version texts, the page the shortened ones.
void UpdateScreen::show_update_required_interface(const QString& latest_version) {
    record_event("update_interface_shown", {{"current_version", current_version_.toStdString()},
                                            {"latest_version", latest_version.toStdString()}});
    auto* page = new UpdatePage(current_version_, latest_version);
    connect(page, &UpdatePage::download_clicked, this, &UpdateScreen::download_update);
    connect(page, &UpdatePage::skip_clicked, this, [this, page] { skip_update_and_continue(page); });
    emit page_ready(page);
}

// page_done goes out while the page still exists, so its receiver can take it out of the window
// before it is deleted.
void UpdateScreen::skip_update_and_continue(UpdatePage* page) {
    record_event("update_skipped");
    emit page_done(page);
    // The skip button that got us here is on that page.
    page->deleteLater();
    // Asked now and not when the page was built, so a session that changed in the meantime leads
    // to the right screen.
    if (session_.is_logged_in()) {
        emit continue_signed_in();
        write_line("Update skipped - showing main interface for logged in user");
    } else {
        emit continue_as_guest();
        write_line("Update skipped - showing login interface for guest user");
    }
}

// Receivers of info_raised that are connected directly finish before the address is opened, so a
// blocking dialog holds the browser back until it is closed. The page stays, and either button can
// be pressed afterwards.
void UpdateScreen::download_update() {
    try {
        record_event("download_update_clicked");
        emit info_raised(QStringLiteral("Пожалуйста, посетите наш сайт для загрузки последней версии приложения."));
        // The path brings its own slash, so the base address is expected without one at its end.
        const QUrl url(base_url_ + QStringLiteral("/api/download/win"));
        // A refusal is thrown so that it shares the message and failure record below with every
        // other std::exception; "update_site_opened" is recorded only after a successful open.
        if (!url_opener_->open(url)) {
            throw std::runtime_error("no browser could open " + url.toString().toStdString());
        }
        record_event("update_site_opened");
    } catch (const std::exception& e) {
        emit error_raised(QStringLiteral("Ошибка при открытии сайта: ") + QString::fromUtf8(e.what()));
        analytics::record_failure(e);
    }
}

}  // namespace kavri::update
