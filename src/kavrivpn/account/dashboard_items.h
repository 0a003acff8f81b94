#pragma once
// What the dashboard cards say: the items of each card read from the user
// record, and the colours that follow from the subscription's state. Kept
// apart from the widgets so the rules read in one place.

#include "common/json.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kavri::account {

// One line of a card: a caption ending in a colon, and its value.
struct CardItem {
    QString key;
    QString value;
};
using CardItems = std::vector<CardItem>;

// The subscription as the cards read it. Reading throws std::runtime_error
// when `subscription` is not a mapping or `days_left` is not a number.
struct SubscriptionState {
    bool is_active = false;  // `is_active` as received is true
    double days_left = 0;    // `days_left`, 0 when absent
    QString days_text;       // `days_left` as received, "0" when absent
    // Active only while days remain, whatever `is_active` says.
    bool effective_active() const { return is_active && days_left > 0; }
};
SubscriptionState read_subscription_state(const Json& user_data);

// "Email:", "ID пользователя:", "Версия приложения:".
CardItems account_info_items(const Json& user_data, const QString& version);
// The notice card: active, running out or inactive.
CardItems subscription_warning_items(const Json& user_data);
// "План:", "Статус:", "Дней осталось:", "Дата начала:", "Дата окончания:".
// A date that can't be read shows "Н/Д" and is reported as a failure.
CardItems subscription_info_items(const Json& user_data);

// Everything the three cards show, read from one user record in the order
// the cards are built: the account card, the subscription card, the notice
// card. Throws as the readers above do; a date that can't be read is
// reported once, here.
struct DashboardContent {
    CardItems account;
    CardItems subscription;
    CardItems notice;
    SubscriptionState state;
};
DashboardContent read_dashboard_content(const Json& user_data, const QString& version);

// Colour of a "Статус:" value on either card.
QString status_colour(const QString& status, double days_left);
// Frame of the notice card: red unless active as received with more than
// three days left.
QString notice_frame_colour(const SubscriptionState& state);

// Every letter that starts the text or follows a non-letter in upper case,
// every other letter in lower case ("PRO PLAN" -> "Pro Plan").
QString title_case(const QString& text);

// The calendar date of an ISO 8601 date or date-time as YYYY-MM-DD, taken as
// written (no shift between time zones); nullopt with `error` set when the
// text is not one.
std::optional<QString> iso_calendar_date(const std::string& text, std::string* error = nullptr);

inline const QString kNotAvailable = QStringLiteral("Н/Д");

}  // namespace kavri::account
