// The dashboard's three cards built from user records: what each card says,
// in which colours, and what happens to the row when a record can't be shown.

#include "card_reading.h"

#include "common/settings.h"
#include "account/account_session.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "support/event_capture.h"
#include "support/line_capture.h"
#include "support/recording_collaborators.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using kavri::Json;
using kavri::account::DashboardTab;
using namespace kavri::testing;

namespace {

const QColor kRed(QStringLiteral("#FF4444"));
const QColor kGreen(QStringLiteral("#00FFAB"));
const QColor kWhite(QStringLiteral("#ffffff"));

// A fresh session, recording collaborators and a visible tab for every test. A record enters
// through the session, the tab builds its cards from it, and the tests read the labels and painted
// colours back from the widgets, so they check what is displayed and not what was passed in.
class DashboardCards : public ::testing::Test {
protected:
    // The settings are filled in before the tab is constructed with them. A width of 1340 holds
    // three 380-pixel cards (1140) and leaves 200 for gaps and margins.
    void SetUp() override {
        settings.support_telegram_url = "https://127.0.0.1:9/support/telegram";
        settings.support_email = "help@kavrivpn.local";
        tab = std::make_unique<DashboardTab>(session, urls, settings, QStringLiteral("2.5.1"));
        tab->resize(1340, 700);
        tab->show();
    }

    // Signs in with `user` as the record and rebuilds.
    void show(const Json& user) {
        // The order matters: update_cards() rebuilds nothing while signed out, so the record must
        // be in the session first, and the replaced cards are gone only once settle_cards() has
        // run. Use this only with records that can be shown; an exception from update_cards()
        // would skip the settling.
        session.sign_in("dashboard-token", user);
        tab->update_cards();
        settle_cards();
    }

    // Stores the value under the key as it is, so a null gives a record with "subscription": null.
    // That differs from a missing key: the first makes update_cards() throw, the second shows the
    // defaults.
    static Json with_subscription(Json subscription) {
        return Json{{"email", "abc@kavrivpn.local"}, {"unique_id", "u42"}, {"subscription", std::move(subscription)}};
    }

    kavri::account::AccountSession session{[](const std::string&) {}};
    std::shared_ptr<RecordingUrlOpener> urls = std::make_shared<RecordingUrlOpener>();
    kavri::Settings settings;
    EventCapture capture;
    LineCapture lines;
    std::unique_ptr<DashboardTab> tab;
};

using Items = std::vector<std::pair<std::string, std::string>>;

struct StateCase {
    const char* name;
    Json subscription;  // null: no "subscription" key at all
    Items notice;
    QColor notice_status;
    QColor frame;
    const char* status;  // subscription card
    QColor status_colour;
    const char* days;
};

TEST_F(DashboardCards, SubscriptionStatesShowTheirTextsColoursAndFrame) {
    // The rows sit on both sides of each change. At 7 days the notice warns in red text, but its
    // frame stays green down to 4 and turns red at 3, together with the status on the subscription
    // card. At 0 or below an active record reads as inactive, yet the day count is printed
    // unchanged: -2 stays "-2", and an inactive record with 10 days still says "10".
    const StateCase cases[] = {
        {"active, 30 days", Json{{"is_active", true}, {"days_left", 30}},
         {{"Статус:", "Подписка активна"}, {"Осталось дней:", "30"}}, kGreen, kGreen, "активна", kGreen, "30"},
        {"active, 7 days", Json{{"is_active", true}, {"days_left", 7}},
         {{"Статус:", "Подписка скоро истекает!"}, {"Осталось дней:", "7"}, {"Рекомендуем:", "Продлить подписку"}},
         kRed, kGreen, "активна", kGreen, "7"},
        {"active, 4 days", Json{{"is_active", true}, {"days_left", 4}},
         {{"Статус:", "Подписка скоро истекает!"}, {"Осталось дней:", "4"}, {"Рекомендуем:", "Продлить подписку"}},
         kRed, kGreen, "активна", kGreen, "4"},
        {"active, 3 days", Json{{"is_active", true}, {"days_left", 3}},
         {{"Статус:", "Подписка скоро истекает!"}, {"Осталось дней:", "3"}, {"Рекомендуем:", "Продлить подписку"}},
         kRed, kRed, "активна", kRed, "3"},
        {"active, 0 days", Json{{"is_active", true}, {"days_left", 0}},
         {{"Статус:", "Подписка неактивна"}, {"Рекомендуем:", "Оформить подписку"}}, kRed, kRed, "Неактивна", kRed,
         "0"},
        {"active, days below 0", Json{{"is_active", true}, {"days_left", -2}},
         {{"Статус:", "Подписка неактивна"}, {"Рекомендуем:", "Оформить подписку"}}, kRed, kRed, "Неактивна", kRed,
         "-2"},
        {"inactive, 10 days", Json{{"is_active", false}, {"days_left", 10}},
         {{"Статус:", "Подписка неактивна"}, {"Рекомендуем:", "Оформить подписку"}}, kRed, kRed, "Неактивна", kRed,
         "10"},
        {"no subscription", Json(), {{"Статус:", "Подписка неактивна"}, {"Рекомендуем:", "Оформить подписку"}}, kRed,
         kRed, "Неактивна", kRed, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json user = c.subscription.is_null() ? Json{{"email", "abc@kavrivpn.local"}} : with_subscription(c.subscription);
        show(user);

        // Fetched again in each round, since a successful rebuild replaces the cards and the old
        // pointers would dangle after settle_cards().
        QWidget* notice = tab->subscription_warning_card();
        EXPECT_EQ(item_texts(notice), c.notice);
        EXPECT_EQ(colour_of(notice, QStringLiteral("Статус:")), c.notice_status);
        for (const auto& item : shown_items(notice)) {
            if (item.key != QStringLiteral("Статус:")) EXPECT_EQ(item.value_colour, kWhite) << item.key.toStdString();
        }
        EXPECT_EQ(frame_colour(notice), c.frame);

        QWidget* sub = tab->subscription_card();
        EXPECT_EQ(value_of(sub, QStringLiteral("Статус:")).toStdString(), c.status);
        EXPECT_EQ(colour_of(sub, QStringLiteral("Статус:")), c.status_colour);
        EXPECT_EQ(value_of(sub, QStringLiteral("Дней осталось:")).toStdString(), c.days);
        EXPECT_EQ(colour_of(sub, QStringLiteral("Дней осталось:")), kWhite);
    }
}

TEST_F(DashboardCards, NoSubscriptionShowsDefaultsOnTheSubscriptionCard) {
    show(Json{{"email", "abc@kavrivpn.local"}});
    const Items expected{{"План:", "Н/Д"},
                         {"Статус:", "Неактивна"},
                         {"Дней осталось:", "0"},
                         {"Дата начала:", "Н/Д"},
                         {"Дата окончания:", "Н/Д"}};
    EXPECT_EQ(item_texts(tab->subscription_card()), expected);
}

TEST_F(DashboardCards, TheEmptyRecordOfAFreshTabShowsDefaults) {
    // Built before anyone signs in.
    EXPECT_EQ(item_texts(tab->account_card()),
              (Items{{"Email:", "Н/Д"}, {"ID пользователя:", "Н/Д"}, {"Версия приложения:", "2.5.1"}}));
    EXPECT_EQ(item_texts(tab->subscription_warning_card()),
              (Items{{"Статус:", "Подписка неактивна"}, {"Рекомендуем:", "Оформить подписку"}}));
    EXPECT_EQ(frame_colour(tab->subscription_warning_card()), kRed);
    EXPECT_EQ(colour_of(tab->subscription_card(), QStringLiteral("Статус:")), kRed);
}

TEST_F(DashboardCards, AccountCardShowsTheRecordAsText) {
    // The id may be a string or a number: 100042 is shown as its decimal digits. A null id and an
    // absent e-mail both become "Н/Д".
    struct Case {
        Json user;
        const char* email;
        const char* id;
    } cases[] = {
        {Json{{"email", "abc@kavrivpn.local"}, {"unique_id", "u42"}}, "abc@kavrivpn.local", "u42"},
        {Json{{"email", "abc@kavrivpn.local"}, {"unique_id", 100042}}, "abc@kavrivpn.local", "100042"},
        {Json{{"unique_id", nullptr}}, "Н/Д", "Н/Д"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.dump());
        show(c.user);
        EXPECT_EQ(item_texts(tab->account_card()),
                  (Items{{"Email:", c.email}, {"ID пользователя:", c.id}, {"Версия приложения:", "2.5.1"}}));
    }
    // The log is not cleared in the loop, so the line from the first row can still be found after
    // the last one.
    EXPECT_TRUE(lines.has("Account data - Email: abc@kavrivpn.local, ID: u42"));
}

TEST_F(DashboardCards, DatesShowTheCalendarDateAsWritten) {
    // The date is taken from the text with no time-zone conversion. 23:30 at -05:00 is already
    // 04:30 on 2 May in UTC, and 00:15 at +14:00 is still 10:15 on 30 April, yet both show
    // 2024-05-01. The text must be valid as a whole: hour 25, a trailing "junk" or 29 February in
    // the non-leap year 2023 gives "Н/Д" and a report. An empty string or an absent key gives
    // "Н/Д" with no report.
    struct Case {
        Json start;  // null: absent
        const char* shown;
        bool failure;
    } cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01", false},
        {"2024-05-01T23:30:00-05:00", "2024-05-01", false},
        {"2024-05-01T00:15:00+14:00", "2024-05-01", false},
        {"2024-05-01", "2024-05-01", false},
        {"2024-05-01 23:30:00.123456+05:30", "2024-05-01", false},
        {"2024-02-29T12:00:00", "2024-02-29", false},
        {"soon", "Н/Д", true},
        {"2023-02-29", "Н/Д", true},
        {"2024-05-01T25:00:00", "Н/Д", true},
        {"2024-05-01T10:00:00Zjunk", "Н/Д", true},
        {20240501, "Н/Д", true},
        {"", "Н/Д", false},
        {Json(), "Н/Д", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.dump());
        // Cleared before each rebuild so that the counts below belong to this row alone.
        capture.clear();
        lines.clear();
        Json sub{{"is_active", true}, {"days_left", 30}};
        if (!c.start.is_null()) sub["start_date"] = c.start;
        show(with_subscription(sub));
        EXPECT_EQ(value_of(tab->subscription_card(), QStringLiteral("Дата начала:")).toStdString(), c.shown);
        EXPECT_EQ(value_of(tab->subscription_card(), QStringLiteral("Дата окончания:")).toStdString(), "Н/Д");
        EXPECT_EQ(capture.named("$exception").size(), c.failure ? 1u : 0u);
        EXPECT_EQ(lines.starting_with("Date parsing error: ").size(), c.failure ? 1u : 0u);
        // The rest of the card is built as usual.
        EXPECT_EQ(value_of(tab->subscription_card(), QStringLiteral("Статус:")), QStringLiteral("активна"));
    }
}

TEST_F(DashboardCards, PlanIsShownInTitleCase) {
    // A letter is capitalised when the character before it is not a letter, and lowered otherwise.
    // That splits at hyphens and digits as well as blanks: "pro-plan 2x" gives "Pro-Plan 2X". The
    // Cyrillic row fails if the conversion handles ASCII only.
    struct Case {
        Json type;  // null: absent
        const char* shown;
    } cases[] = {
        {"premium", "Premium"},     {"PRO PLAN", "Pro Plan"},         {"pro-plan 2x", "Pro-Plan 2X"},
        {"премиум ПЛЮС", "Премиум Плюс"}, {Json(), "Н/Д"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.dump());
        Json sub{{"is_active", true}, {"days_left", 30}};
        if (!c.type.is_null()) sub["subscription_type"] = c.type;
        show(with_subscription(sub));
        EXPECT_EQ(value_of(tab->subscription_card(), QStringLiteral("План:")).toStdString(), c.shown);
    }
}

TEST_F(DashboardCards, ARecordTheCardsCantShowKeepsThePreviousCards) {
    // Each record holds a value of a type the cards do not accept: a subscription that is no
    // object, a day count that is text or null, a numeric plan. A malformed date is not among
    // them, since it falls back to "Н/Д" and the card is still built.
    const Json bad[] = {
        with_subscription(Json::array()),
        with_subscription("active"),
        with_subscription(nullptr),
        with_subscription(Json{{"is_active", true}, {"days_left", "5"}}),
        with_subscription(Json{{"is_active", true}, {"days_left", nullptr}}),
        with_subscription(Json{{"is_active", true}, {"days_left", 5}, {"subscription_type", 5}}),
    };
    show(with_subscription(Json{{"is_active", true}, {"days_left", 30}}));
    QSignalSpy refreshed(tab.get(), &DashboardTab::cards_refreshed);
    auto* cards_layout = tab->findChild<QWidget*>(QStringLiteral("cards_container"))->layout();
    for (const Json& user : bad) {
        SCOPED_TRACE(user.dump());
        refreshed.clear();
        QWidget* account = tab->account_card();
        QWidget* notice = tab->subscription_warning_card();
        QWidget* sub = tab->subscription_card();

        // The steps of show() are done by hand because the exception has to be caught between the
        // rebuild and the settling.
        session.sign_in("dashboard-token", user);
        EXPECT_THROW(tab->update_cards(), std::exception);
        // Settling before the checks lets any deletion scheduled by the failed rebuild happen;
        // without it a card about to vanish would still look intact.
        settle_cards();

        // The same three cards, still in the row, still saying what they said.
        EXPECT_EQ(tab->account_card(), account);
        EXPECT_EQ(tab->subscription_warning_card(), notice);
        EXPECT_EQ(tab->subscription_card(), sub);
        // An assertion because itemAt(0) returns null in an empty layout. The exact count also
        // catches a new card left behind beside the old ones.
        ASSERT_EQ(cards_layout->count(), 3);
        EXPECT_EQ(cards_layout->itemAt(0)->widget(), account);
        EXPECT_EQ(value_of(notice, QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
        EXPECT_TRUE(notice->isVisible());
        // The header texts are still refreshed.
        EXPECT_EQ(refreshed.count(), 1);
    }
}

TEST_F(DashboardCards, SignedOutNothingIsRebuilt) {
    show(with_subscription(Json{{"is_active", true}, {"days_left", 30}}));
    QSignalSpy refreshed(tab.get(), &DashboardTab::cards_refreshed);
    QWidget* notice = tab->subscription_warning_card();
    lines.clear();

    // This record would turn the notice to "Подписка неактивна" if it were used, so the unchanged
    // text shows that update_cards() stopped at the signed-out session.
    session.sign_in("dashboard-token", with_subscription(Json{{"is_active", false}}));
    session.sign_out();
    tab->update_cards();
    settle_cards();

    EXPECT_EQ(tab->subscription_warning_card(), notice);
    EXPECT_EQ(value_of(notice, QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_TRUE(lines.all().empty());
}

TEST_F(DashboardCards, CardsSitSideBySideInTheirOrderWithTheirTypeSizes) {
    show(with_subscription(Json{{"is_active", true}, {"days_left", 30}}));
    QWidget* account = tab->account_card();
    QWidget* notice = tab->subscription_warning_card();
    QWidget* sub = tab->subscription_card();
    for (QWidget* card : {account, notice, sub}) EXPECT_EQ(card->width(), 380) << card->objectName().toStdString();
    // QRect::right() is x + width - 1, so a card at x 0 with width 380 ends at 379 and a neighbour
    // at 380 passes: touching is allowed, overlapping is not.
    EXPECT_LT(account->geometry().right(), notice->x());
    EXPECT_LT(notice->geometry().right(), sub->x());
    EXPECT_EQ(account->y(), notice->y());
    EXPECT_EQ(notice->y(), sub->y());

    for (QWidget* card : {account, notice, sub}) {
        // The notice uses larger type than its neighbours. pixelSize() returns -1 for a font sized
        // in points, so the check also requires sizes set in pixels.
        const int px = card == notice ? 16 : 14;
        for (const auto& item : shown_items(card)) {
            EXPECT_EQ(item.key_px, px) << item.key.toStdString();
            EXPECT_EQ(item.value_px, px) << item.key.toStdString();
        }
    }
}

TEST_F(DashboardCards, SupportButtonsOpenTheConfiguredAddresses) {
    show(with_subscription(Json{{"is_active", true}, {"days_left", 30}}));
    // Drops the events from signing in and building, so the last check shows that the two clicks
    // send none.
    capture.clear();
    tab->account_card()->findChild<QPushButton*>(QStringLiteral("support_telegram_button"))->click();
    tab->account_card()->findChild<QPushButton*>(QStringLiteral("support_email_button"))->click();
    ASSERT_EQ(urls->opened.size(), 2u);
    EXPECT_EQ(urls->opened[0], QUrl(QStringLiteral("https://127.0.0.1:9/support/telegram")));
    EXPECT_EQ(urls->opened[1], QUrl(QStringLiteral("mailto:help@kavrivpn.local")));
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace
