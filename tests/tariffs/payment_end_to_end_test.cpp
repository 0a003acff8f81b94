// The whole purchase against the stand-in service: the buy button, the
// payment page opened by its link, "Оплатить" pressed there as a browser
// would, and the subscription shown once the client next loads the user
// information (at its next start).

#include "account/account_window.h"
#include "dashboard/card_reading.h"

#include "account/account_session.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "kavrivpn/tariffs/plan_card.h"
#include "kavrivpn/tariffs/tariffs_tab.h"

#include <QPushButton>

#include <httplib.h>

#include <regex>

using kavri::Json;
using namespace kavri;
using namespace kavri::testing;

namespace {

class PaymentEndToEnd : public AccountWindowTest {};

TEST_F(PaymentEndToEnd, APaidPlanShowsActiveOnTheDashboardAtTheNextStart) {
    {
        auto window = make_window();
        sign_in(*window);
        EXPECT_EQ(value_of(window->dashboard().subscription_warning_card(), QStringLiteral("Статус:")),
                  QStringLiteral("Подписка неактивна"));

        window->tariffs().findChild<tariffs::PlanCard*>(QStringLiteral("tariff_card_90"))->buy_button()->click();
        ASSERT_TRUE(wait_for([&] { return !collab.urls->opened.empty(); }));
    }

    // The browser: the payment page, then its "Оплатить" form.
    const QUrl link = collab.urls->opened.at(0);
    ASSERT_EQ(link.host(), QStringLiteral("127.0.0.1"));
    httplib::Client browser("127.0.0.1", link.port());
    auto page = browser.Get(link.path().toStdString());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    ASSERT_NE(page->body.find("Оплатить"), std::string::npos);
    std::smatch action;
    ASSERT_TRUE(std::regex_search(page->body, action, std::regex(R"re(<form method="post" action="([^"]+)")re")));
    auto paid = browser.Post(action[1].str(), "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
    EXPECT_NE(paid->body.find("Оплата прошла успешно"), std::string::npos);

    // The next start restores the session and loads the user information.
    auto window = make_window();
    ASSERT_TRUE(window->session().is_logged_in());
    ASSERT_TRUE(wait_for_loading(*window, 2));
    ASSERT_TRUE(wait_for([&] {
        settle_cards();
        return value_of(window->dashboard().subscription_card(), QStringLiteral("Статус:")) == QStringLiteral("активна");
    }));
    auto& dash = window->dashboard();
    EXPECT_EQ(value_of(dash.subscription_warning_card(), QStringLiteral("Статус:")), QStringLiteral("Подписка активна"));
    // The frame is read off the card as drawn, so the dashboard is on screen
    // the way the user would look at it (a window never shown has never laid
    // out its pages).
    window->show();
    window_tabs(*window)->setCurrentIndex(VPNClient::DashboardTab);
    settle_cards();
    EXPECT_EQ(frame_colour(dash.subscription_warning_card()), QColor(QStringLiteral("#00FFAB")));
    EXPECT_EQ(value_of(dash.subscription_card(), QStringLiteral("Дней осталось:")), QStringLiteral("90"));
    EXPECT_EQ(value_of(dash.subscription_card(), QStringLiteral("План:")), QStringLiteral("Premium"));
}

}  // namespace
