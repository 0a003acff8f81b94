#include "kavrivpn/account/dashboard_items.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "kavrivpn/kit/palette.h"

#include <QVector>

#include <cctype>
#include <stdexcept>

namespace kavri::account {
namespace {

const QString kStatus = QStringLiteral("Статус:");
const QString kRed = QString::fromLatin1(palette::ALERT_RED);
const QString kGreen = QString::fromLatin1(palette::POWER_GREEN);

// A record value as the cards show it: text as it is, anything else in its
// JSON form; a null counts as missing.
QString shown(const Json& record, const char* key, const QString& fallback) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(to_text(*it, NonAscii::Raw));
}

// Returns a reference into user_data, so the record must outlive it; the static empty object gives
// the absent case something lasting to refer to. A null subscription is present but not an object,
// so it throws where an absent one reads as empty.
const Json& subscription_of(const Json& user_data) {
    static const Json empty = Json::object();
    const auto it = user_data.find("subscription");
    if (it == user_data.end()) return empty;
    if (!it->is_object()) throw std::runtime_error("subscription is not a mapping: " + to_text(*it, NonAscii::Raw));
    return *it;
}

std::string printable(const Json& value) { return to_text(value, NonAscii::Raw); }

// Reads exactly `count` ASCII digits at `pos`.
bool digits(const std::string& s, size_t& pos, size_t count, int& out) {
    // The length is checked before any character is read. pos and out change only on success, so a
    // failed attempt leaves the caller's position where it was.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

// Steps over c if it is next and otherwise leaves pos alone, which lets callers try alternatives
// at one place, such as 'T' or a space.
bool literal(const std::string& s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// HH:MM, optionally :SS and a fraction of at least one digit.
bool time_of_day(const std::string& s, size_t& pos, int max_hour) {
    // Stops after the part it recognises and leaves the rest to the caller: "12:30+03:00" succeeds
    // with pos at the '+'.
    int hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 2, hour) || hour > max_hour) return false;
    if (!literal(s, pos, ':') || !digits(s, pos, 2, minute) || minute > 59) return false;
    if (!literal(s, pos, ':')) return true;
    if (!digits(s, pos, 2, second) || second > 59) return false;
    if (!literal(s, pos, '.')) return true;
    const size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    // A point with no digit after it fails, so "12:30:45." is refused and "12:30:45.5" passes.
    return pos > start;
}

// month indexes the table, so it must already be known to lie in 1 to 12. Leap years follow the
// Gregorian rule: February has 29 days in 2000 but 28 in 1900.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A date shown on the subscription card. Absent, null or empty: "Н/Д"
// quietly; anything unreadable: "Н/Д" with the failure reported.
QString shown_date(const Json& subscription, const char* key) {
    const auto it = subscription.find(key);
    if (it == subscription.end() || it->is_null()) return kNotAvailable;
    if (it->is_string() && it->get<std::string>().empty()) return kNotAvailable;
    std::string error;
    if (it->is_string()) {
        std::string text = it->get<std::string>();
        // iso_calendar_date knows only numeric offsets, so "10:00:00Z" becomes "10:00:00+00:00"
        // first. The search resumes six characters on, just past the inserted text.
        for (size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) text.replace(at, 1, "+00:00");
        if (auto date = iso_calendar_date(text, &error)) return *date;
    } else {
        error = "date is not text: " + printable(*it);
    }
    write_line("Date parsing error: " + error);
    analytics::record_failure("ValueError", error);
    return kNotAvailable;
}

}  // namespace

SubscriptionState read_subscription_state(const Json& user_data) {
    const Json& sub = subscription_of(user_data);
    SubscriptionState state;
    const auto active = sub.find("is_active");
    // Only a JSON true counts. A value such as 1 or "true" reads as inactive and doesn't throw.
    state.is_active = active != sub.end() && active->is_boolean() && active->get<bool>();
    const auto days = sub.find("days_left");
    if (days == sub.end()) {
        state.days_text = QStringLiteral("0");
        return state;
    }
    // A null days_left is present, so it throws here; only an absent one means zero.
    if (!days->is_number()) throw std::runtime_error("days_left is not a number: " + printable(*days));
    state.days_left = days->get<double>();
    // The text comes from the received JSON number and not from the double, so the cards show it
    // in the form the service sent.
    state.days_text = QString::fromStdString(printable(*days));
    return state;
}

CardItems account_info_items(const Json& user_data, const QString& version) {
    const QString email = shown(user_data, "email", kNotAvailable);
    const QString id = shown(user_data, "unique_id", kNotAvailable);
    write_line("Account data - Email: " + email.toStdString() + ", ID: " + id.toStdString());
    return {{QStringLiteral("Email:"), email},
            {QStringLiteral("ID пользователя:"), id},
            {QStringLiteral("Версия приложения:"), version}};
}

CardItems subscription_warning_items(const Json& user_data) {
    const SubscriptionState s = read_subscription_state(user_data);
    // Seven days or fewer, but more than zero, is running out: 7 gives the warning, 7.5 the plain
    // active notice, and 0 falls to the inactive branch even if is_active is true.
    if (s.effective_active() && s.days_left <= 7) {
        return {{kStatus, QStringLiteral("Подписка скоро истекает!")},
                {QStringLiteral("Осталось дней:"), s.days_text},
                {QStringLiteral("Рекомендуем:"), QStringLiteral("Продлить подписку")}};
    }
    if (!s.effective_active()) {
        return {{kStatus, QStringLiteral("Подписка неактивна")},
                {QStringLiteral("Рекомендуем:"), QStringLiteral("Оформить подписку")}};
    }
    return {{kStatus, QStringLiteral("Подписка активна")}, {QStringLiteral("Осталось дней:"), s.days_text}};
}

CardItems subscription_info_items(const Json& user_data) {
    const Json& sub = subscription_of(user_data);
    QString plan = kNotAvailable;
    if (const auto type = sub.find("subscription_type"); type != sub.end()) {
        if (!type->is_string()) throw std::runtime_error("subscription_type is not text: " + printable(*type));
        plan = QString::fromStdString(type->get<std::string>());
    }
    // The placeholder passes through unchanged: its letters are already upper case and the slash
    // makes the second one start a new word.
    plan = title_case(plan);
    const SubscriptionState s = read_subscription_state(user_data);
    const auto active = sub.find("is_active");
    // The log has is_active as received, while the card uses effective_active, so with 0 days left
    // the log can say true and the card inactive.
    write_line("Subscription data - Type: " + plan.toStdString() +
               ", Active: " + (active == sub.end() ? std::string("false") : printable(*active)) +
               ", Days: " + s.days_text.toStdString());
    const QString start = shown_date(sub, "start_date");
    const QString end = shown_date(sub, "end_date");
    return {{QStringLiteral("План:"), plan},
            {kStatus, s.effective_active() ? QStringLiteral("активна") : QStringLiteral("Неактивна")},
            {QStringLiteral("Дней осталось:"), s.days_text},
            {QStringLiteral("Дата начала:"), start},
            {QStringLiteral("Дата окончания:"), end}};
}

// Matches the exact wording the item builders produce, so a changed status text must be changed
// here too. With 5 days left the subscription card's status is green, while the notice's
// running-out text is red whatever the number.
QString status_colour(const QString& status, double days_left) {
    if (status == QStringLiteral("Подписка неактивна") || status == QStringLiteral("Неактивна")) return kRed;
    if (status == QStringLiteral("Подписка активна") || status == QStringLiteral("активна"))
        return days_left > 3 ? kGreen : kRed;
    return kRed;  // "Подписка скоро истекает!"
}

// Checking is_active as received gives the same colour as effective_active would, because zero or
// negative days are already red. The limit itself is red: 3 gives red, 4 green.
QString notice_frame_colour(const SubscriptionState& state) {
    return !state.is_active || state.days_left <= 3 ? kRed : kGreen;
}

QString title_case(const QString& text) {
    QString out;
    bool after_letter = false;
    // Going by whole code points keeps a letter stored as a surrogate pair in one piece. Digits
    // and punctuation count as non-letters, so "pro2plan" becomes "Pro2Plan".
    for (const uint code : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&code, 1);
        const bool letter = QChar::isLetter(code);
        out += letter ? (after_letter ? ch.toLower() : ch.toUpper()) : ch;
        after_letter = letter;
    }
    return out;
}

std::optional<QString> iso_calendar_date(const std::string& text, std::string* error) {
    size_t pos = 0;
    int year = 0, month = 0, day = 0;
    // The order of the tests matters: the month's range is checked before days_in_month uses it as
    // an index. Fields have fixed widths, so "2024-5-01" fails at the month.
    bool ok = digits(text, pos, 4, year) && literal(text, pos, '-') && digits(text, pos, 2, month) &&
              literal(text, pos, '-') && digits(text, pos, 2, day) && month >= 1 && month <= 12 && day >= 1 &&
              day <= days_in_month(year, month) && year >= 1;
    if (ok && pos < text.size()) {
        // A bare date is complete without this part. If anything follows, it must be a separator
        // and a time, then optionally a signed offset, and nothing may be left over at the end.
        ok = (literal(text, pos, 'T') || literal(text, pos, ' ')) && time_of_day(text, pos, 23);
        if (ok && pos < text.size()) ok = (literal(text, pos, '+') || literal(text, pos, '-')) && time_of_day(text, pos, 23);
        ok = ok && pos == text.size();
    }
    if (!ok) {
        if (error) *error = "Invalid isoformat string: '" + text + "'";
        return std::nullopt;
    }
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

DashboardContent read_dashboard_content(const Json& user_data, const QString& version) {
    DashboardContent content;
    content.account = account_info_items(user_data, version);
    // Runs before the state and notice readings, which look at the same fields again. A record
    // with a bad subscription therefore throws here, and the later two add no failure of their
    // own. Neither of them reads the dates.
    content.subscription = subscription_info_items(user_data);
    content.state = read_subscription_state(user_data);
    content.notice = subscription_warning_items(user_data);
    return content;
}

}  // namespace kavri::account
