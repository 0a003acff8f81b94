#include "kavrivpn/account/dashboard_tab.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "account/account_session.h"
#include "kavrivpn/kit/url_opener.h"
#include "kavrivpn/kit/elided_label.h"
#include "kavrivpn/kit/palette.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using kavri::analytics::record_event;

namespace kavri::account {
namespace {

// Must equal the status caption the item builders use, since a row is recognised as a status by
// this text alone.
const QString kStatusKey = QStringLiteral("Статус:");

QString support_button_style() {
    return QStringLiteral(
        "QPushButton { font-size: 16px; color: #ffffff; border: 2px solid rgba(255, 255, 255, 0.3);"
        " background: rgba(255, 255, 255, 0.1); padding: 0px; margin: 0px; }"
        "QPushButton:hover { background: rgba(255, 255, 255, 0.15); border: 2px solid rgba(255, 255, 255, 0.4); }");
}

QString go_to_tariffs_style() {
    return QStringLiteral(
        "QPushButton { font-size: 16px; color: #ffffff; border: 2px solid #00FFAB;"
        " background: rgba(0, 255, 171, 0.1); padding: 0px; margin: 0px; }"
        "QPushButton:hover { background: rgba(0, 255, 171, 0.2); border: 2px solid #00ffcc; }");
}

// The parent owns the button, so callers use the returned pointer just to connect it and place it
// in a layout.
QPushButton* card_button(const QString& text, const char* name, const QString& style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedHeight(50);
    button->setStyleSheet(style);
    return button;
}

// The 1-pixel rule under a card's title, with its 5 px of air above and below.
void add_separator(QVBoxLayout* layout, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("dashboard_card_separator"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.1); border: none;"));
    layout->addSpacing(5);
    layout->addWidget(line);
    layout->addSpacing(5);
}

void add_item_row(QVBoxLayout* layout, QWidget* parent, const CardItem& item, int font_px, const QString& value_colour,
                  bool status) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("card_item"));
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(5, 5, 5, 5);

    auto* key = new QLabel(item.key, row);
    key->setTextFormat(Qt::PlainText);
    key->setObjectName(QStringLiteral("card_item_key"));
    key->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px;").arg(QLatin1String(palette::TEXT_CAPTION)).arg(font_px));
    row_layout->addWidget(key);
    row_layout->addStretch();

    // A value from the service ends in "…" rather than push the card
    // wider than the row has room for.
    auto* value = new shell::ElidedLabel(item.value, row);
    value->setObjectName(QStringLiteral("card_item_value"));
    value->setStyleSheet(QStringLiteral("color: %1; font-weight: %2; font-size: %3px;")
                             .arg(value_colour)
                             .arg(status ? 600 : 500)
                             .arg(font_px));
    row_layout->addWidget(value);
    layout->addWidget(row);
}

}  // namespace

// An empty result means signed out and tells the caller to keep what it has, which differs from a
// record whose fields are missing. The log line is written before the reading, so it appears even
// when the reading throws.
std::optional<DashboardContent> content_to_rebuild(const AccountSession& session, const QString& version) {
    if (!session.is_logged_in()) return std::nullopt;
    write_line("Updating KavriVpn cards with user data");
    return read_dashboard_content(session.user_data(), version);
}

// version is copied and not moved into the delegated call, because the same argument list also
// reads it to build the contents and the order of evaluation isn't fixed.
DashboardTab::DashboardTab(const AccountSession& session, std::shared_ptr<shell::UrlOpener> urls,
                           const Settings& settings, QString version, QWidget* parent)
    // Nobody is signed in yet: the cards show the defaults.
    : DashboardTab(session, std::move(urls), settings, version, read_dashboard_content(Json::object(), version),
                   parent) {}

DashboardTab::DashboardTab(const AccountSession& session, std::shared_ptr<shell::UrlOpener> urls,
                           const Settings& settings, QString version, const DashboardContent& shown,
                           QWidget* parent)
    : QWidget(parent),
      session_(session),
      urls_(std::move(urls)),
      telegram_setting_(settings.support_telegram_url),
      support_email_setting_(settings.support_email),
      version_(std::move(version)) {
    setObjectName(QStringLiteral("dashboard_tab"));
    dashboard_layout_ = new QVBoxLayout(this);
    dashboard_layout_->setContentsMargins(30, 20, 30, 30);
    dashboard_layout_->setSpacing(30);
    header_ = shell::create_tab_header(dashboard_layout_, QStringLiteral("KavriVpn"), true);

    cards_container_ = new QWidget(this);
    cards_container_->setObjectName(QStringLiteral("cards_container"));
    cards_layout_ = new QHBoxLayout(cards_container_);
    cards_layout_->setSpacing(30);
    dashboard_layout_->addWidget(cards_container_);
    dashboard_layout_->addStretch();

    rebuild(shown);
}

void DashboardTab::update_cards() {
    // Listeners are told of the attempt even when the record can't be read, and the exception then
    // goes on to the caller. Signed out, the early return emits nothing.
    try {
        const std::optional<DashboardContent> content = content_to_rebuild(session_, version_);
        if (!content) return;
        rebuild(*content);
    } catch (...) {
        emit cards_refreshed();
        throw;
    }
    emit cards_refreshed();
}

// The new cards have no parent yet, so the unique_ptrs own them; if building a later one throws,
// those already made are freed and the page keeps its old row.
void DashboardTab::rebuild(const DashboardContent& content) {
    // The record was read whole before any old card goes: a record the
    // cards can't be built from leaves the row as it was.
    std::unique_ptr<GlassCard> account(create_dashboard_card(QStringLiteral("Информация об аккаунте"),
                                                             CardKind::Account, content.account, SubscriptionState{}));
    std::unique_ptr<GlassCard> subscription(create_dashboard_card(
        QStringLiteral("Подписка"), CardKind::Subscription, content.subscription, content.state));
    std::unique_ptr<GlassCard> warning(create_dashboard_card(
        QStringLiteral("Уведомление"), CardKind::SubscriptionWarning, content.notice, content.state));

    // takeAt shifts the items behind the removed one, so going from the end keeps the remaining
    // indexes valid. On the first build the layout is empty and the loop does nothing.
    for (int i = cards_layout_->count() - 1; i >= 0; --i) {
        QLayoutItem* item = cards_layout_->takeAt(i);
        if (QWidget* old = item->widget()) {
            // Deletion waits for the event loop, so the card is hidden now or it would stay
            // visible beside its replacement. Waiting also matters if one of the card's own
            // buttons set off the rebuild.
            old->hide();
            old->deleteLater();
        }
        // takeAt hands over the layout item, which must be deleted separately; deleting it doesn't
        // delete the widget it held.
        delete item;
    }
    account_card_ = account.release();
    subscription_card_ = subscription.release();
    subscription_warning_card_ = warning.release();
    // addWidget makes each card a child of cards_container_, which owns it from here on. The order
    // of these calls is the order on screen, with the notice in the middle.
    cards_layout_->addWidget(account_card_);
    cards_layout_->addWidget(subscription_warning_card_);
    cards_layout_->addWidget(subscription_card_);
}

GlassCard* DashboardTab::create_dashboard_card(const QString& title, CardKind kind, const CardItems& items,
                                               const SubscriptionState& state) {
    const bool notice = kind == CardKind::SubscriptionWarning;
    const int font_px = notice ? 16 : 14;

    auto card = std::make_unique<GlassCard>();
    switch (kind) {
        case CardKind::Account: card->setObjectName(QStringLiteral("account_card")); break;
        case CardKind::SubscriptionWarning: card->setObjectName(QStringLiteral("subscription_warning_card")); break;
        case CardKind::Subscription: card->setObjectName(QStringLiteral("subscription_card")); break;
    }
    // 380 wide where the window has the room; narrower, down to what its
    // content needs, in a window of the smallest width.
    card->setMaximumWidth(380);
    auto* layout = new QVBoxLayout(card.get());
    layout->setContentsMargins(25, 20, 25, 20);
    layout->setSpacing(15);

    auto* title_label = new QLabel(title, card.get());
    title_label->setTextFormat(Qt::PlainText);
    title_label->setObjectName(QStringLiteral("dashboard_card_title"));
    title_label->setAlignment(Qt::AlignCenter);
    // Where the system's font is wider than the one the card was drawn for,
    // the title wraps instead of being cut at the card's fixed width.
    title_label->setWordWrap(true);
    title_label->setStyleSheet(
        QStringLiteral("font-size: 26px; font-weight: 600; color: #e0e0e0; background: transparent;"));
    layout->addWidget(title_label);
    add_separator(layout, card.get());

    for (const CardItem& item : items) {
        const bool status = item.key == kStatusKey;
        const QString colour =
            status ? status_colour(item.value, state.days_left) : QString::fromLatin1(palette::TEXT_WHITE);
        add_item_row(layout, card.get(), item, font_px, colour, status);
    }

    switch (kind) {
        case CardKind::Account: add_support_buttons(layout); break;
        case CardKind::Subscription: {
            auto* row = new QHBoxLayout();
            row->setSpacing(10);
            auto* manage = card_button(QStringLiteral("Управление подпиской"), "manage_subscription_button",
                                       QStringLiteral("font-size: 16px; border: 2px solid rgba(255, 255, 255, 0.3);"
                                                      " padding: 0px; margin: 0px;"),
                                       card.get());
            connect(manage, &QPushButton::clicked, this, &DashboardTab::handle_manage_subscription);
            row->addWidget(manage);
            layout->addLayout(row);
            break;
        }
        case CardKind::SubscriptionWarning: {
            card->setStyleSheet(QStringLiteral("GlassCard { border: 2px solid %1; background: rgba(25, 25, 25, 0.5);"
                                               " border-radius: 0px; }")
                                    .arg(notice_frame_colour(state)));
            auto* row = new QHBoxLayout();
            row->setSpacing(10);
            auto* go = card_button(QStringLiteral("Перейти к тарифам"), "go_to_tariffs_button", go_to_tariffs_style(),
                                   card.get());
            connect(go, &QPushButton::clicked, this, &DashboardTab::handle_go_to_tariffs);
            row->addWidget(go);
            layout->addLayout(row);
            break;
        }
    }
    return card.release();
}

void DashboardTab::add_support_buttons(QVBoxLayout* card_layout) {
    QWidget* card = card_layout->parentWidget();
    auto* caption = new QLabel(QStringLiteral("Техподдержка:"), card);
    caption->setTextFormat(Qt::PlainText);
    caption->setObjectName(QStringLiteral("support_caption"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: #e0e0e0; margin-top: 10px;"));
    card_layout->addWidget(caption);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* telegram = card_button(QStringLiteral("Telegram"), "support_telegram_button", support_button_style(), card);
    auto* email = card_button(QStringLiteral("Email"), "support_email_button", support_button_style(), card);
    connect(telegram, &QPushButton::clicked, this,
            [this] { open_support_link(support_chat_link(telegram_setting_)); });
    connect(email, &QPushButton::clicked, this,
            [this] { open_support_link(support_mail_link(support_email_setting_)); });
    row->addWidget(telegram);
    row->addWidget(email);
    card_layout->addLayout(row);
}

void DashboardTab::open_support_link(const SupportLink& link) {
    if (!link.url) {
        write_line("Support link refused: " + link.refusal);
        return;
    }
    // Strict parsing, and the scheme once more as Qt reads it: what opens is
    // what was checked.
    const QUrl url(QString::fromStdString(*link.url), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool allowed = url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("tg") ||
                                           (scheme == QLatin1String("mailto") && !url.hasQuery() && !url.hasFragment()));
    if (!allowed) {
        write_line("Support link refused: " + *link.url + " is not a link the client opens");
        return;
    }
    urls_->open(url);
}

// Leads to the same signal as handle_go_to_tariffs; the two slots are separate so that the
// analytics events tell which card's button was pressed.
void DashboardTab::handle_manage_subscription() {
    record_event("manage_subscription_clicked");
    emit plans_requested();
}

void DashboardTab::handle_go_to_tariffs() {
    record_event("go_to_tariffs_clicked");
    emit plans_requested();
}

}  // namespace kavri::account
