// Buying a plan in the real window against the stand-in service: the request
// that goes out, every shape of reply that can come back, and the replies of
// other requests that arrive meanwhile.

#include "account/account_window.h"
#include "dashboard/card_reading.h"

#include "account/account_session.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/tariffs/plan_card.h"
#include "kavrivpn/tariffs/tariffs_tab.h"

#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <httplib.h>

#include <set>

using kavri::Json;
using kavri::tariffs::PlanCard;
using namespace kavri;
using namespace kavri::testing;

namespace {

// The path alone, without the query: canned replies and request counts go by it, while the full
// target is checked separately.
const char* const kPaymentPath = "/api/platega/create-payment/";

// Notes which events had been recorded when the browser was asked to open.
class OrderNotingOpener : public RecordingUrlOpener {
public:
    explicit OrderNotingOpener(EventCapture& capture) : capture_(capture) {}
    // The names are copied before the call is passed on, so an event recorded after the browser
    // opens can't slip into the list. Each opening adds one entry, in step with the openings.
    bool open(const QUrl& url) override {
        events_before.push_back(capture_.names());
        return RecordingUrlOpener::open(url);
    }
    std::vector<std::vector<std::string>> events_before;

private:
    // Held by reference, so the capture has to outlive this opener.
    EventCapture& capture_;
};

class PaymentWindow : public AccountWindowTest {
protected:
    // Expects a plan that has a card (30, 90 or 180 days), as the lookup isn't checked. click()
    // runs the button's handler before it returns; the reply comes later, through the event loop.
    static void press(VPNClient& w, int days) {
        w.tariffs().findChild<PlanCard*>(QStringLiteral("tariff_card_%1").arg(days))->buy_button()->click();
    }
    // The payment replies (and every other) have all been released.
    static bool replies_released(VPNClient& w) {
        settle_cards();
        // The search covers the whole tree below the client, so replies parented to an object
        // inside it count too. A reply given to deleteLater() stays a child until the event loop
        // deletes it, which is why callers poll this.
        return api_client(w)->findChildren<QNetworkReply*>().isEmpty();
    }
    // Clears what the client did, not what the service received: request counts carry on across
    // this call.
    void clear_records() {
        capture.clear();
        lines.clear();
        collab.dialogs->shown.clear();
        collab.urls->opened.clear();
    }
};

TEST_F(PaymentWindow, TheThreeMonthButtonSendsTheExactRequest) {
    auto window = make_window();
    sign_in(*window);
    service.respond_next("/api/user-info/", 200, R"({"unique_id": "u42"})");
    api_client(*window)->make_request(QStringLiteral("user-info/"));
    // The request takes its userid from the session, so the button must not be pressed before u42
    // has arrived there. Until then value() falls back to null and the comparison is simply false.
    ASSERT_TRUE(wait_for([&] { return window->session().user_data().value("unique_id", Json()) == "u42"; }));
    service.respond_next(kPaymentPath, 200, R"({"success": true, "payment_link": "http://127.0.0.1:9/pay/t-42"})");
    // Done after signing in and loading the user, so that the events, lines and dialogs checked
    // below belong to this purchase alone.
    clear_records();

    press(*window, 90);
    ASSERT_TRUE(wait_for([&] { return !collab.urls->opened.empty(); }));

    const auto sent = service.requests_to(kPaymentPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // The amount is the plan's fixed 750, not the shown monthly price times three (249 x 3 = 747).
    // The exact comparison also pins the order of the parameters.
    EXPECT_EQ(sent[0].target, "/api/platega/create-payment/?userid=u42&amount=750&method=2");
    EXPECT_EQ(sent[0].header("Authorization"), "Token " + *service.last_issued_token());
    EXPECT_TRUE(lines.has("Creating payment via APIManager: platega/create-payment/?userid=u42&amount=750&method=2"));
    const auto started = capture.named("payment_creation_started");
    ASSERT_EQ(started.size(), 1u);
    const Json expected{
        {"user_id", "u42"}, {"amount", 750}, {"method", 2}, {"duration_days", 90}, {"duration_text", "3 месяца"}};
    // Compares only the members listed, so the event may carry further properties without failing
    // here.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(started[0]["properties"][key], value) << key;
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

// One canned reply and what must follow from it: either an error dialog or the browser, and one
// named event.
struct Outcome {
    const char* name;
    int status;
    std::string body;
    const char* content_type;
    const char* dialog;  // nullptr: no dialog, the browser opens
    bool dialog_is_prefix;
    const char* event;
    Json properties;  // checked member by member; null: not checked
};

// All rows run through the same window and session, so a row also fails if the one before it left
// the payment flow unable to take another press.
TEST_F(PaymentWindow, EveryReplyGivesOneDialogOrTheBrowser) {
    const std::string link = "http://127.0.0.1:9/pay/t-7";
    // The rows mark out where each check stops. Success must be the boolean true, so the text
    // "true" is refused even beside a good link. A javascript: or file: link ends like a missing
    // one. An empty body counts as an empty object, whereas an array parses but is not an object
    // and ends as an unexpected error, as do bytes that aren't UTF-8.
    const Outcome outcomes[] = {
        {"service error status", 500, R"({"error": "down"})", "application/json",
         "Ошибка соединения с сервером оплаты", false, "payment_creation_http_error", Json{{"status_code", 500}}},
        {"not JSON", 200, "<html>oops</html>", "text/html", "Ошибка обработки ответа от сервера оплаты", false,
         "$exception", Json()},
        {"refused with an error", 200, R"({"success": false, "error": "Карта отклонена"})", "application/json",
         "Ошибка создания платежа: Карта отклонена", false, "payment_creation_failed",
         Json{{"error", "Карта отклонена"}, {"response", {{"success", false}, {"error", "Карта отклонена"}}}}},
        {"refused without an error", 200, R"({"success": false})", "application/json",
         "Ошибка создания платежа: Неизвестная ошибка при создании платежа", false, "payment_creation_failed",
         Json{{"error", "Неизвестная ошибка при создании платежа"}, {"response", {{"success", false}}}}},
        {"empty body", 200, "", "application/json", "Ошибка создания платежа: Неизвестная ошибка при создании платежа",
         false, "payment_creation_failed", Json{{"response", Json::object()}}},
        {"success as text", 200, R"({"success": "true", "payment_link": ")" + link + R"("})", "application/json",
         "Ошибка создания платежа: Неизвестная ошибка при создании платежа", false, "payment_creation_failed", Json()},
        {"no link", 200, R"({"success": true})", "application/json", "Не удалось получить ссылку для оплаты", false,
         "payment_creation_no_link", Json{{"response", {{"success", true}}}}},
        {"empty link", 200, R"({"success": true, "payment_link": ""})", "application/json",
         "Не удалось получить ссылку для оплаты", false, "payment_creation_no_link", Json()},
        {"link not text", 200, R"({"success": true, "payment_link": ["http://127.0.0.1:9/x"]})", "application/json",
         "Не удалось получить ссылку для оплаты", false, "payment_creation_no_link", Json()},
        {"script link", 200, R"j({"success": true, "payment_link": "javascript:alert(1)"})j", "application/json",
         "Не удалось получить ссылку для оплаты", false, "payment_creation_no_link", Json()},
        {"file link", 200, R"({"success": true, "payment_link": "file:///etc/passwd"})", "application/json",
         "Не удалось получить ссылку для оплаты", false, "payment_creation_no_link", Json()},
        {"an array", 200, "[1, 2]", "application/json", "Неожиданная ошибка: ", true, "$exception", Json()},
        {"not UTF-8", 200, "\xff\xfe{}", "application/json", "Неожиданная ошибка: ", true, "$exception", Json()},
        {"a link", 200, R"({"success": true, "payment_link": ")" + link + R"(", "transaction_id": "t-7"})",
         "application/json", nullptr, false, "payment_created",
         Json{{"transaction_id", "t-7"}, {"amount", 750}, {"method", 2}, {"duration_days", 90},
              {"duration_text", "3 месяца"}}},
        {"a link without a transaction id", 200, R"({"success": true, "payment_link": ")" + link + R"("})",
         "application/json", nullptr, false, "payment_created", Json{{"transaction_id", nullptr}}},
    };

    auto window = make_window();
    sign_in(*window);
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.name);
        clear_records();
        // Set before the press, because the canned reply goes to the next request on this path.
        service.respond_next(kPaymentPath, o.status, o.body, o.content_type);
        press(*window, 90);
        ASSERT_TRUE(wait_for([&] { return capture.has(o.event); }));
        // The event alone doesn't end a row: waiting for the reply to be gone as well keeps its
        // late effects out of the next row's records.
        ASSERT_TRUE(wait_for([&] { return replies_released(*window); })) << "a reply was never released";

        const auto& shown = collab.dialogs->shown;
        if (o.dialog) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
            EXPECT_EQ(shown[0].title, QStringLiteral("Ошибка"));
            if (o.dialog_is_prefix) {
                EXPECT_TRUE(shown[0].text.startsWith(QString::fromUtf8(o.dialog))) << shown[0].text.toStdString();
                // The text after the prefix is left open, but there has to be some: the bare
                // prefix would tell the user nothing.
                EXPECT_GT(shown[0].text.size(), QString::fromUtf8(o.dialog).size());
            } else {
                EXPECT_EQ(shown[0].text.toStdString(), o.dialog);
            }
            // The dialog leaves an event of its own besides the one that names the reason.
            EXPECT_EQ(capture.named("error_message_shown").size(), 1u);
            EXPECT_TRUE(collab.urls->opened.empty()) << "a refused reply reached the browser";
        } else {
            EXPECT_TRUE(shown.empty());
            // Comparing the whole list catches a second opening as well as a wrong address.
            EXPECT_EQ(collab.urls->opened, std::vector<QUrl>{QUrl(QString::fromStdString(link))});
        }
        const auto recorded = capture.named(o.event);
        // The wait above ends at the first such event; this count is what catches a duplicate.
        ASSERT_EQ(recorded.size(), 1u);
        if (o.properties.is_object()) {
            for (const auto& [key, value] : o.properties.items()) {
                EXPECT_EQ(recorded[0]["properties"][key], value) << key;
            }
        }
    }
    EXPECT_EQ(lines.starting_with("Unexpected error in API response").size(), 0u);
}

TEST_F(PaymentWindow, TheLinkIsRecordedBeforeTheBrowserOpens) {
    auto opener = std::make_shared<OrderNotingOpener>(capture);
    // Swapped in before make_window(), since the window takes its collaborators when it is built.
    collab.urls = opener;
    auto window = make_window();
    sign_in(*window);
    // No reply is canned here, so the link comes from the service's own payment handling.
    press(*window, 30);
    ASSERT_TRUE(wait_for([&] { return !opener->opened.empty(); }));
    // The opener notes the events before it records the address, so entry 0 exists once an address
    // has been seen.
    const auto& before = opener->events_before.at(0);
    EXPECT_NE(std::find(before.begin(), before.end(), "payment_created"), before.end());
}

// Overlaps the payment with two other requests: one answered while the payment reply is still held
// back, the other answered from inside the payment's error dialog. Each reply must reach its own
// handler, once.
TEST_F(PaymentWindow, RepliesThatArriveMeanwhileAreRoutedOnce) {
    auto window = make_window();
    sign_in(*window);
    clear_records();

    // A server list while the payment request is outstanding.
    service.hold_next(kPaymentPath, 200, R"({"success": false, "error": "later"})");
    press(*window, 90);
    // Makes sure the payment request is at the service and waiting before the server list is asked
    // for; otherwise the two might not overlap.
    ASSERT_TRUE(wait_for([&] { return service.count("GET", kPaymentPath) == 1; }));
    window->account().load_servers();
    ASSERT_TRUE(wait_for([&] { return lines.containing("/api/vpn-servers/: ").size() == 1; }));

    // User information while the payment's error dialog is open.
    collab.dialogs->on_present = [&](const ShownDialog&) {
        api_client(*window)->make_request(QStringLiteral("user-info/"));
        // Waiting here runs the event loop while the payment reply is still being handled, so the
        // user information arrives nested inside that handling.
        EXPECT_TRUE(wait_for([&] { return lines.containing("/api/user-info/: ").size() == 1; }));
    };
    service.release_hung();
    ASSERT_TRUE(wait_for([&] { return capture.has("payment_creation_failed"); }));
    // The callback refers to this test's locals and sends a request each time it runs, so it is
    // taken off as soon as its one dialog has been seen.
    collab.dialogs->on_present = nullptr;
    settle();

    ASSERT_EQ(collab.dialogs->shown.size(), 1u);
    EXPECT_EQ(collab.dialogs->shown[0].text, QStringLiteral("Ошибка создания платежа: later"));
    // Counted again after settling: a reply routed twice would give 2 here, though the earlier
    // waits had already been met at 1.
    EXPECT_EQ(lines.containing("/api/vpn-servers/: ").size(), 1u);
    EXPECT_EQ(lines.containing("/api/user-info/: ").size(), 1u);
    EXPECT_TRUE(lines.containing("platega").size() >= 1);
    // The payment flow deals with its own reply, so the general line for API responses must not
    // appear for the payment address.
    EXPECT_TRUE(lines.starting_with("API Response from " + service.base_url() + kPaymentPath).empty());
    EXPECT_TRUE(wait_for([&] { return replies_released(*window); }));
}

TEST_F(PaymentWindow, TwoPressesGiveTwoRequestsEachWithItsOwnPlan) {
    auto window = make_window();
    sign_in(*window);
    clear_records();

    press(*window, 30);
    // The second press comes before the event loop has run, so both requests are outstanding
    // together and neither may overwrite the other's plan.
    press(*window, 180);
    ASSERT_TRUE(wait_for([&] { return capture.named("payment_created").size() == 2; }));
    EXPECT_EQ(service.count("GET", kPaymentPath), 2u);
    ASSERT_EQ(collab.urls->opened.size(), 2u);
    EXPECT_NE(collab.urls->opened[0], collab.urls->opened[1]);

    // Each event names the transaction the service made for that very plan.
    httplib::Client browser("127.0.0.1", service.port());
    // The replies may come in either order, so each event is recognised by its amount and not by
    // its position.
    std::set<int> amounts;
    for (const Json& created : capture.named("payment_created")) {
        const Json& p = created["properties"];
        const int amount = p["amount"].get<int>();
        amounts.insert(amount);
        // Anything other than 300 is taken for the 180-day plan here; the set compared after the
        // loop makes sure that the other amount was 1200.
        EXPECT_EQ(p["duration_days"], amount == 300 ? 30 : 180);
        EXPECT_EQ(p["duration_text"], amount == 300 ? "1 месяц" : "6 месяцев");
        auto page = browser.Get("/pay/" + p["transaction_id"].get<std::string>());
        ASSERT_TRUE(page);
        // The service's page ties the transaction to a sum. If the two replies were mixed up, the
        // event for 300 would lead to a page that says 1200.
        EXPECT_NE(page->body.find("Сумма: " + std::to_string(amount) + " ₽"), std::string::npos) << page->body;
    }
    EXPECT_EQ(amounts, (std::set<int>{300, 1200}));
    EXPECT_TRUE(collab.dialogs->shown.empty());
}

TEST_F(PaymentWindow, ThePlansTabScrollsInsideTheDefaultWindow) {
    auto window = make_window();
    // Shown first, because a window that was never shown has not laid out its pages and would give
    // meaningless sizes.
    window->show();
    sign_in(*window);
    window_tabs(*window)->setCurrentIndex(VPNClient::TariffsTab);
    settle_cards();

    // The page fits the room the tabs give it at the window's own size,
    // whatever the other pages need: the window doesn't scroll, the page
    // does, downwards only, and every card lies whole inside what it scrolls.
    auto& page = window->tariffs();
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("main_scroll_area"));
    // maximumViewportSize() is the viewport's size as if no scroll bar were showing. The tab bar's
    // height and 2 px each way come off it: with a bar 40 px high, the page has 42 px less height
    // than the viewport.
    const QSize room = scroll->maximumViewportSize() - QSize(2, window_tabs(*window)->tabBar()->height() + 2);
    EXPECT_LE(page.minimumSizeHint().width(), room.width());
    EXPECT_LE(page.minimumSizeHint().height(), room.height());
    // A maximum of 0 means that there is nothing to scroll.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    auto* own = page.findChild<QScrollArea*>(QStringLiteral("tariffs_scroll_area"));
    ASSERT_TRUE(own);
    EXPECT_GT(own->verticalScrollBar()->maximum(), 0) << "the cards at their drawn sizes fit without scrolling";
    EXPECT_EQ(own->horizontalScrollBar()->maximum(), 0);
    QWidget* content = own->widget();
    for (PlanCard* card : page.cards()) {
        // Measured in the content's own coordinates, so the result doesn't depend on how far the
        // page is scrolled.
        const QRect in_content(card->mapTo(content, QPoint(0, 0)), card->size());
        EXPECT_TRUE(content->rect().contains(in_content)) << card->objectName().toStdString();
        // Being inside the content isn't enough, as the content could be wider than the visible
        // part; this keeps the right edge in view.
        EXPECT_LE(in_content.right(), own->viewport()->width()) << card->objectName().toStdString();
        // Rules out the other way to make the cards fit, which is squeezing them below the height
        // they need.
        EXPECT_GE(card->height(), card->minimumSizeHint().height()) << card->objectName().toStdString();
    }
}

TEST_F(PaymentWindow, SignedOutTheButtonSendsNothing) {
    auto window = make_window();
    ASSERT_FALSE(window->session().is_logged_in());
    clear_records();
    press(*window, 90);
    // Gives a request sent by mistake the time to reach the service before the count below is
    // taken.
    settle();
    ASSERT_EQ(collab.dialogs->shown.size(), 1u);
    EXPECT_EQ(collab.dialogs->shown[0].text, QStringLiteral("Для оплаты тарифа необходимо войти в аккаунт"));
    // The whole list is compared, in order: the window records its dialog first, then the tab
    // records the reason. It also shows that payment_creation_started is not recorded for a
    // purchase that was stopped.
    EXPECT_EQ(capture.names(), (std::vector<std::string>{"error_message_shown", "tariff_payment_not_logged_in"}));
    EXPECT_EQ(service.count("GET", kPaymentPath), 0u);
}

}  // namespace
