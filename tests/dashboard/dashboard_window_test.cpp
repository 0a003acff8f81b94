// The dashboard inside the real window, fed by the stand-in service: what a
// signed-in user sees, the buttons to the plans tab, and replies that must
// not change the cards.

#include "account/account_window.h"
#include "card_reading.h"

#include "accounts.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/account/dashboard_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>

#include <fstream>

using kavri::Json;
using namespace kavri;
using namespace kavri::testing;

namespace {

class DashboardWindow : public AccountWindowTest {
protected:
    // The day count is set on its own and is not derived from the dates. The end date is 04:30 on
    // 1 January 2027 in UTC, so a card showing 2026-12-31 proves that the date is kept as written.
    void give_subscription(bool active, int days) {
        devservice::Subscription s;
        s.is_active = active;
        s.days_left = days;
        s.subscription_type = "premium";
        s.start_date = "2026-11-01T09:00:00Z";
        s.end_date = "2026-12-31T23:30:00-05:00";
        service.accounts().set_subscription(kEmail, s);
    }
    static QLabel* welcome(VPNClient& w) { return w.dashboard().header().welcome; }

    // Signs in and waits until both information replies have rebuilt the
    // cards (they may arrive in either order).
    std::unique_ptr<VPNClient> signed_in_window(bool show = false) {
        auto window = make_window();
        if (show) window->show();
        // The spy is connected before signing in, or an early rebuild could go uncounted. The wait
        // below is an EXPECT because gtest's ASSERT macros need a function returning void; after a
        // timeout the test therefore runs on.
        rebuilds = std::make_unique<QSignalSpy>(&window->dashboard(), &kavri::account::DashboardTab::cards_refreshed);
        sign_in(*window);
        EXPECT_TRUE(wait_for([&] { return rebuilds->count() >= 2; }));
        settle_cards();
        return window;
    }
    // Outlives signed_in_window() so that tests can go on counting from the two rebuilds of the
    // sign-in.
    std::unique_ptr<QSignalSpy> rebuilds;
};

TEST_F(DashboardWindow, ShowsTheSignedInAccountAndSubscription) {
    give_subscription(true, 30);
    // The client's own version, from its working directory.
    std::ofstream(dir.filePath("version.txt").toStdString()) << "3.1.4\n";
    auto window = signed_in_window(true);
    // The page has to be the current one in a shown window before the geometry checks below,
    // because a hidden page may not have been laid out.
    window_tabs(*window)->setCurrentIndex(VPNClient::DashboardTab);
    settle_cards();

    auto& dash = window->dashboard();
    const auto account = service.accounts().find_by_email(kEmail);
    EXPECT_EQ(value_of(dash.account_card(), QStringLiteral("Email:")).toStdString(), kEmail);
    EXPECT_EQ(value_of(dash.account_card(), QStringLiteral("ID пользователя:")).toStdString(), account->unique_id);
    EXPECT_EQ(value_of(dash.account_card(), QStringLiteral("Версия приложения:")), QStringLiteral("3.1.4"));
    EXPECT_EQ(value_of(dash.subscription_warning_card(), QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
    EXPECT_EQ(frame_colour(dash.subscription_warning_card()), QColor(QStringLiteral("#00FFAB")));
    EXPECT_EQ(item_texts(dash.subscription_card()),
              (std::vector<std::pair<std::string, std::string>>{{"План:", "Premium"},
                                                                {"Статус:", "активна"},
                                                                {"Дней осталось:", "30"},
                                                                {"Дата начала:", "2026-11-01"},
                                                                {"Дата окончания:", "2026-12-31"}}));
    EXPECT_EQ(welcome(*window)->text(), QStringLiteral("Добро пожаловать, abc"));

    // At the window's own size the page fits the room the tabs give it,
    // whatever the other pages need, and every card lies inside the page.
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("main_scroll_area"));
    // maximumViewportSize() is the viewport without scroll bars. Taking off the tab bar and 2
    // pixels each way leaves the page's share: with a tab bar 30 high, 32 go from the height.
    const QSize room = scroll->maximumViewportSize() - QSize(2, window_tabs(*window)->tabBar()->height() + 2);
    EXPECT_LE(dash.minimumSizeHint().width(), room.width());
    EXPECT_LE(dash.minimumSizeHint().height(), room.height());
    for (QWidget* card : {dash.account_card(), dash.subscription_warning_card(), dash.subscription_card()}) {
        // Mapped into the page's coordinates, since a widget's own position is relative to its
        // parent. The height check catches a card squeezed below what its content needs.
        const QRect in_page(card->mapTo(&dash, QPoint(0, 0)), card->size());
        EXPECT_TRUE(dash.rect().contains(in_page)) << card->objectName().toStdString();
        EXPECT_GE(card->height(), card->minimumSizeHint().height()) << card->objectName().toStdString();
    }
}

TEST_F(DashboardWindow, CardButtonsLeadToThePlansTab) {
    auto window = signed_in_window();
    struct Case {
        GlassCard* (kavri::account::DashboardTab::*card)() const;
        const char* button;
        const char* event;
    };
    const Case cases[] = {
        {&kavri::account::DashboardTab::subscription_warning_card, "go_to_tariffs_button", "go_to_tariffs_clicked"},
        {&kavri::account::DashboardTab::subscription_card, "manage_subscription_button", "manage_subscription_clicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The previous click left the window on the plans tab, so it must go back first or the
        // index check would pass without a working button. The capture is cleared after the
        // switch, so the event list holds only what the click sent.
        window_tabs(*window)->setCurrentIndex(VPNClient::DashboardTab);
        capture.clear();
        QWidget* card = (window->dashboard().*c.card)();
        card->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        EXPECT_EQ(window_tabs(*window)->currentIndex(), VPNClient::TariffsTab);
        EXPECT_EQ(capture.names(), std::vector<std::string>{c.event});
    }
}

TEST_F(DashboardWindow, AUserInfoReplyTheCardsCantShowKeepsThemAndRefreshesTheHeader) {
    give_subscription(true, 30);
    auto window = signed_in_window();
    auto& dash = window->dashboard();
    QWidget* notice = dash.subscription_warning_card();
    capture.clear();

    service.respond_next("/api/user-info/", 200, R"({"email": "zed@kavrivpn.local", "subscription": []})");
    api_client(*window)->make_request(QStringLiteral("user-info/"));
    // Sign-in gave two rebuild signals, so the third belongs to this reply. It comes even though
    // the cards could not be built.
    ASSERT_TRUE(wait_for([&] { return rebuilds->count() == 3; }));
    settle();
    settle_cards();

    EXPECT_EQ(dash.subscription_warning_card(), notice);
    EXPECT_EQ(value_of(notice, QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
    // The account card keeps the old address although the new one is valid by itself: the cards
    // are kept as a set, not replaced one by one.
    EXPECT_EQ(value_of(dash.account_card(), QStringLiteral("Email:")).toStdString(), kEmail);
    EXPECT_EQ(lines.starting_with("Unexpected error in API response: subscription is not a mapping").size(), 1u);
    EXPECT_EQ(capture.named("$exception").size(), 1u);
    // The merged e-mail reaches the headers even though the cards stay.
    EXPECT_EQ(welcome(*window)->text(), QStringLiteral("Добро пожаловать, zed"));
    EXPECT_EQ(header_welcome(*tab_page(*window, VPNClient::TariffsTab))->text(), QStringLiteral("Добро пожаловать, zed"));
}

TEST_F(DashboardWindow, AReplyArrivingAfterSignOutRebuildsNothing) {
    give_subscription(true, 30);
    auto window = signed_in_window();
    auto& dash = window->dashboard();

    // A user-information reply held by the service until after sign-out.
    service.hold_next("/api/user-info/", 200, R"({"subscription": {"is_active": false, "days_left": 0}})");
    window->account().load_user_info();
    // The first request was made at sign-in; the second is the one now held by the service, so it
    // is certain to be under way before the sign-out.
    ASSERT_TRUE(wait_for([&] { return service.count("GET", "/api/user-info/") == 2; }));
    ASSERT_TRUE(wait_for([&] { return rebuilds->count() == 3; }));  // the link reply
    settle_cards();
    QWidget* notice = dash.subscription_warning_card();
    window->dashboard().header().logout_button->click();
    ASSERT_FALSE(window->session().is_logged_in());
    lines.clear();

    service.release_hung();
    // Waiting for this line proves that the held reply reached the client. Without it the checks
    // below would pass simply because nothing had arrived yet. The log was cleared first so that
    // an earlier reply's line can't end the wait.
    ASSERT_TRUE(wait_for([&] { return !lines.starting_with("User info received: ").empty(); }));
    settle();
    settle_cards();

    EXPECT_EQ(dash.subscription_warning_card(), notice);
    EXPECT_EQ(value_of(notice, QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
    EXPECT_FALSE(lines.has("Updating KavriVpn cards with user data"));
    EXPECT_EQ(rebuilds->count(), 3);
}

}  // namespace
