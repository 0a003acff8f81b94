/*
 * Builds the plans page and starts a purchase for the card whose button was pressed. The
 * constructor makes one card per entry of kPlans inside a scroll area, and each button calls
 * handle_buy_tariff with its own card. The account is read at the moment of the click, so the
 * cards need no refresh when someone signs in or out. handle_buy_tariff then passes the user id
 * and the card's amount to PaymentFlow, whose errors leave through the same error_raised signal as
 * the tab's own.
 */
#include "kavrivpn/tariffs/tariffs_tab.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "account/account_session.h"
#include "kavrivpn/tariffs/payment_flow.h"
#include "kavrivpn/tariffs/plan_card.h"
#include "kavrivpn/kit/styled_scroll_area.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using kavri::Json;
using kavri::analytics::record_event;

namespace kavri::tariffs {
namespace {

const char* const kFeatures[] = {
    "20 стран для выбора",
    "Подключение 3 устройств",
    "Неограниченная скорость",
    "Премиум поддержка в Telegram",
    "Работает по Wi-Fi и мобильной сети",
};

// Style sheets have no letter spacing; the font carries it.
void space_letters(QWidget* widget, qreal px) {
    // font() gives a read-only reference, so a copy is changed and set back. AbsoluteSpacing makes
    // `px` a number of pixels, not a percentage.
    QFont font = widget->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, px);
    widget->setFont(font);
}

QLabel* centred_label(const QString& text, const char* name, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

// A rule `opacity` white, with `air` pixels above and below it.
void add_rule(QVBoxLayout* layout, QWidget* parent, const char* opacity, int air) {
    // The air comes on top of the layout's own spacing: 5 in the feature list, whose spacing is 9,
    // leaves 14 pixels on each side of the line.
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("tariff_separator"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, %1); border: none;").arg(QLatin1String(opacity)));
    layout->addSpacing(air);
    layout->addWidget(line);
    layout->addSpacing(air);
}

// The minimum widths and side margins need 30 + 250 + 10 = 290 pixels plus the gap between the
// labels. An ordinary card, 370 wide with margins of 25, has about 320, so widening either label
// soon runs out of room.
QWidget* feature_row(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("tariff_feature"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(5, 8, 5, 8);
    auto* mark = new QLabel(QStringLiteral("✓"), row);
    mark->setTextFormat(Qt::PlainText);
    mark->setObjectName(QStringLiteral("tariff_feature_mark"));
    mark->setMinimumWidth(30);
    mark->setStyleSheet(QStringLiteral("color: #1DCD9F; font-size: 20px; font-weight: bold;"));
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("tariff_feature_text"));
    label->setMinimumWidth(250);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 20px; color: #e0e0e0; font-weight: 400;"));
    layout->addWidget(mark);
    layout->addWidget(label);
    return row;
}

// The height limits work as a pair: at least 770 for the popular card against at most 730 for the
// others keeps it the taller by 40 pixels or more.
QString card_frame_style(bool popular) {
    if (popular) {
        return QStringLiteral(
            "GlassCard { background: rgba(25, 25, 25, 0.8); border: 2px solid #ffffff; border-radius: 0px;"
            " min-height: 770px; max-width: 400px; }"
            "GlassCard:hover { border: 2px solid rgb(22, 153, 118); background: rgba(30, 30, 30, 0.95); }");
    }
    return QStringLiteral(
        "GlassCard { max-height: 730px; max-width: 370px; background: rgba(25, 25, 25, 0.9);"
        " border: 2px solid rgba(255, 255, 255, 0.15); border-radius: 0px; }"
        "GlassCard:hover { border: 2px solid rgb(22, 153, 118); background: rgba(30, 30, 30, 0.8); }");
}

QString buy_button_style() {
    return QStringLiteral(
        "QPushButton { font-size: 25px; font-weight: 600; color: #ffffff; border: 4px solid rgb(29, 205, 159);"
        " background: rgb(25, 25, 25); padding: 0px 30px; min-width: 230px; height: 50px; }"
        "QPushButton:hover { background: rgb(22, 153, 118); border: 5px solid rgba(29, 205, 159, 0.8); }");
}

// The user id as the request carries it: text as it is, a number in its
// decimal form; nothing else names a user.
QString user_id_text(const Json& user) {
    // The number 42 becomes "42". A missing, null or otherwise typed id gives an empty text, which
    // handle_buy_tariff takes as no id.
    const auto it = user.find("unique_id");
    if (it == user.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

}  // namespace

// The buy button stays null until create_premium_tariff_card has made it and set it.
PlanCard::PlanCard(int backend_amount, int duration_days, QString duration_text, QWidget* parent)
    : GlassCard(parent),
      backend_amount_(backend_amount),
      duration_days_(duration_days),
      duration_text_(std::move(duration_text)) {}

// The session and the manager are held by reference and must outlive the tab. The payment flow is
// the tab's child and is destroyed with it.
TariffsTab::TariffsTab(const account::AccountSession& session, APIManager& api,
                       std::shared_ptr<shell::UrlOpener> urls, QWidget* parent)
    : QWidget(parent), session_(session), payment_(new PaymentFlow(api, std::move(urls), this)) {
    setObjectName(QStringLiteral("tariffs_tab"));
    // Signal to signal within one thread: the flow's emit returns only after the tab's receivers
    // have run, so a dialog opened there still holds up the code after that emit.
    connect(payment_, &PaymentFlow::error_raised, this, &TariffsTab::error_raised);

    // The cards are taller than the default window: the page scrolls, the
    // tab bar above it stays.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = shell::styled_scroll_area(this);
    scroll->setObjectName(QStringLiteral("tariffs_scroll_area"));
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("tariffs_content"));
    // The selector names this one widget; a bare rule would reach the cards and labels inside it
    // too.
    content->setStyleSheet(QStringLiteral("QWidget#tariffs_content { background: transparent; }"));

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(20);
    header_ = shell::create_tab_header(layout, QStringLiteral("Тарифы"), false);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    for (const Plan& plan : kPlans) {
        PlanCard* card = create_premium_tariff_card(QString::fromUtf8(plan.duration_text), plan.monthly_price, plan.days,
                                                    plan.popular, plan.amount);
        // The card comes without a parent. From here the content widget owns it, and cards_ only
        // points to it.
        card->setParent(content);
        // The popular card is taller than the others may be: they stand
        // centred beside it, shorter above and below.
        row->addWidget(card);
        cards_.push_back(card);
    }
    layout->addLayout(row);
    // When the window is taller than the cards, they keep their height.
    layout->addStretch();
    scroll->setWidget(content);
}

// Returns a card without a parent, which the caller has to take over. The price is only shown and
// the amount only sent: the three-month card reads "249 ₽" but its request carries 750.
PlanCard* TariffsTab::create_premium_tariff_card(const QString& duration_text, int monthly_price, int days,
                                                 bool popular, int amount) {
    auto* card = new PlanCard(amount, days, duration_text);
    // The names are told apart by the days alone (30, 90, 180), so two plans of equal length would
    // share one.
    card->setObjectName(QStringLiteral("tariff_card_%1").arg(days));
    card->setStyleSheet(card_frame_style(popular));

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(20);

    QLabel* duration = centred_label(duration_text, "tariff_duration",
                                     QStringLiteral("font-size: 32px; font-weight: 500; color: #ffffff;"), card);
    space_letters(duration, 1);
    layout->addWidget(duration);
    layout->addWidget(centred_label(QStringLiteral("%1 ₽").arg(monthly_price), "tariff_price",
                                    QStringLiteral("font-size: 50px; font-weight: 600; color: #ffffff;"
                                                   " margin-top: 5px; margin-bottom: 5px;"),
                                    card));
    layout->addWidget(centred_label(QStringLiteral("в месяц"), "tariff_period",
                                    QStringLiteral("font-size: 19px; color: #b0b0b0; font-family: Arial, sans-serif;"),
                                    card));
    add_rule(layout, card, "0.1", 10);

    auto* features = new QVBoxLayout();
    features->setSpacing(9);
    features->setAlignment(Qt::AlignHCenter);
    // Keeps the rules between the rows: five features get four rules, none above the first.
    bool first = true;
    for (const char* text : kFeatures) {
        if (!first) add_rule(features, card, "0.05", 5);
        first = false;
        features->addWidget(feature_row(QString::fromUtf8(text), card));
    }
    layout->addLayout(features);
    // Takes up the spare height, which keeps the button at the bottom of the card.
    layout->addStretch();

    auto* button_row = new QHBoxLayout();
    button_row->addStretch();
    auto* buy = new QPushButton(QStringLiteral("Продлить Сейчас"), card);
    buy->setObjectName(QStringLiteral("buy_button"));
    buy->setStyleSheet(buy_button_style());
    space_letters(buy, 1);
    // The button is the card's child, so the captured pointer is valid whenever a click arrives.
    connect(buy, &QPushButton::clicked, this, [this, card] { handle_buy_tariff(*card); });
    button_row->addWidget(buy);
    button_row->addStretch();
    layout->addLayout(button_row);
    card->set_buy_button(buy);
    return card;
}

// Each refusal emits its message first, records its event once the receivers have returned, and
// sends nothing. A std::exception ends here because the call comes from a button's signal, and Qt
// does not support exceptions passing through that.
void TariffsTab::handle_buy_tariff(PlanCard& card) {
    try {
        // A session that is signed in but has an empty user record is refused like a guest.
        if (!session_.is_logged_in() || session_.user_data().empty()) {
            emit error_raised(QStringLiteral("Для оплаты тарифа необходимо войти в аккаунт"));
            record_event("tariff_payment_not_logged_in");
            return;
        }
        const Json& user = session_.user_data();
        const QString user_id = user_id_text(user);
        if (user_id.isEmpty()) {
            emit error_raised(QStringLiteral("Не удалось получить ID пользователя"));
            record_event("tariff_payment_no_user_id");
            return;
        }
        // at() finds the key because user_id_text has just read it. The event keeps the id's JSON
        // type, a number staying a number, while the request carries text.
        record_event("payment_creation_started", {{"user_id", user.at("unique_id")},
                                                  {"amount", card.backend_amount()},
                                                  {"method", kPaymentMethod},
                                                  {"duration_days", card.duration_days()},
                                                  {"duration_text", card.duration_text().toStdString()}});
        // Only a failure to send can reach the catch below. The reply comes after this call has
        // returned, and PaymentFlow handles its errors.
        payment_->create_payment(user_id, card.backend_amount(), kPaymentMethod, &card);
    } catch (const std::exception& e) {
        write_line(std::string("Error in handle_buy_tariff: ") + e.what());
        analytics::record_failure(e);
        emit error_raised(QStringLiteral("Ошибка при создании платежа: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace kavri::tariffs
