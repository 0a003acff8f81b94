// The plans tab on its own: the three cards as drawn, the account checks
// before any request, and the request itself, sent through a real API client
// to the stand-in service.

#include "dashboard/card_reading.h"

#include "dev_service.h"
#include "account/account_session.h"
#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/tariffs/payment_flow.h"
#include "kavrivpn/tariffs/plan_card.h"
#include "kavrivpn/tariffs/tariffs_tab.h"
#include "support/event_capture.h"
#include "support/line_capture.h"
#include "support/recording_collaborators.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kavri::Json;
using kavri::tariffs::PlanCard;
using kavri::tariffs::TariffsTab;
using namespace kavri::testing;

namespace {

// Builds the tab without a window around it. `tab` is declared after `session`, `api` and `urls`,
// so it is destroyed before the objects it was built on.
class TariffsTabTest : public ::testing::Test {
protected:
    void SetUp() override { service.start(); }

    // The tab, sending to `base_url` (the stand-in service by default).
    void build(const std::string& base_url = {}) {
        api = std::make_unique<APIManager>(QString::fromStdString(base_url.empty() ? service.base_url() : base_url));
        tab = std::make_unique<TariffsTab>(session, *api, urls);
        // The tab reports errors through this signal, so the messages can be collected as plain
        // text with no dialog involved.
        QObject::connect(tab.get(), &TariffsTab::error_raised, [this](const QString& m) { errors.push_back(m); });
        // A fixed size keeps the geometry checks independent of the default window size.
        tab->resize(1340, 700);
        tab->show();
    }

    // Gives null when no card has that name; press() relies on there being one, so it takes 30, 90
    // or 180, and only after build().
    PlanCard* card(int days) { return tab->findChild<PlanCard*>(QStringLiteral("tariff_card_%1").arg(days)); }
    void press(int days) { card(days)->buy_button()->click(); }

    kavri::devservice::DevService service;
    kavri::account::AccountSession session{[this](const std::string& t) {
        // The test for null covers a session that changes before build() has made a client.
        if (api) api->set_token(QString::fromStdString(t));
    }};
    std::unique_ptr<APIManager> api;
    std::shared_ptr<RecordingUrlOpener> urls = std::make_shared<RecordingUrlOpener>();
    std::unique_ptr<TariffsTab> tab;
    std::vector<QString> errors;
    EventCapture capture;
    LineCapture lines;
};

QString label_text(QWidget* card, const char* name) {
    auto* label = card->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

TEST_F(TariffsTabTest, ThreeCardsShowTheirPlanSideBySide) {
    build();
    struct Case {
        int days;
        const char* duration;
        const char* price;
        int amount;
    } cases[] = {{30, "1 месяц", "299 ₽", 300}, {90, "3 месяца", "249 ₽", 750}, {180, "6 месяцев", "199 ₽", 1200}};
    const std::vector<std::string> features{"20 стран для выбора", "Подключение 3 устройств", "Неограниченная скорость",
                                            "Премиум поддержка в Telegram", "Работает по Wi-Fi и мобильной сети"};
    ASSERT_EQ(tab->cards().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.duration);
        PlanCard* plan = card(c.days);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(tab->cards()[i], plan);  // left to right
        EXPECT_EQ(label_text(plan, "tariff_duration").toStdString(), c.duration);
        EXPECT_EQ(label_text(plan, "tariff_price").toStdString(), c.price);
        EXPECT_EQ(label_text(plan, "tariff_period"), QStringLiteral("в месяц"));
        std::vector<std::string> shown;
        for (auto* row : plan->findChildren<QWidget*>(QStringLiteral("tariff_feature"))) {
            EXPECT_EQ(label_text(row, "tariff_feature_mark"), QStringLiteral("✓"));
            shown.push_back(label_text(row, "tariff_feature_text").toStdString());
        }
        EXPECT_EQ(shown, features);
        EXPECT_EQ(plan->buy_button()->text(), QStringLiteral("Продлить Сейчас"));
        // The figures the button sends: the fixed amount, never price x months.
        EXPECT_EQ(plan->backend_amount(), c.amount);
        EXPECT_EQ(plan->duration_days(), c.days);
        EXPECT_EQ(plan->duration_text().toStdString(), c.duration);
    }
    settle_cards();
    const auto place = [&](int days) { return QRect(card(days)->mapTo(tab.get(), QPoint(0, 0)), card(days)->size()); };
    EXPECT_LT(place(30).right(), place(90).left());
    EXPECT_LT(place(90).right(), place(180).left());
    // Only the popular card wears the white frame, and it stands out above
    // and below the others.
    EXPECT_EQ(frame_colour(card(90)), QColor(Qt::white));
    EXPECT_NE(frame_colour(card(30)), QColor(Qt::white));
    EXPECT_NE(frame_colour(card(180)), QColor(Qt::white));
    EXPECT_EQ(place(30).top(), place(90).top() + 20);
    EXPECT_EQ(place(30).bottom(), place(90).bottom() - 20);
    EXPECT_EQ(place(180).top(), place(30).top());
    // Nothing in a card is squeezed below what it needs. The buy button may
    // give up some of its side padding in the narrower cards, never its text.
    for (PlanCard* plan : tab->cards()) {
        EXPECT_GE(plan->height(), plan->minimumSizeHint().height());
        const QPushButton* buy = plan->buy_button();
        const int frame = 2 * 5;  // the hovered border is the wider
        EXPECT_GE(buy->width() - frame, QFontMetrics(buy->font()).horizontalAdvance(buy->text()) + 2 * 10);
    }
}

// The measures the cards are drawn with, read back from the laid-out cards.
TEST_F(TariffsTabTest, CardsKeepTheirDrawnMeasures) {
    build();
    settle_cards();
    const auto top_in = [](QWidget* w, QWidget* card) { return w->mapTo(card, QPoint(0, 0)).y(); };
    const auto bottom_in = [&](QWidget* w, QWidget* card) { return top_in(w, card) + w->height(); };
    for (PlanCard* plan : tab->cards()) {
        SCOPED_TRACE(plan->duration_text().toStdString());
        auto* layout = qobject_cast<QVBoxLayout*>(plan->layout());
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->contentsMargins(), QMargins(25, 25, 25, 25));
        EXPECT_EQ(layout->spacing(), 20);
        auto* price = plan->findChild<QLabel*>(QStringLiteral("tariff_price"));
        price->ensurePolished();
        EXPECT_EQ(price->contentsMargins(), QMargins(0, 5, 0, 5)) << "the price line's margin above and below";

        // The rules in order: the one under "в месяц", then one between each
        // two feature lines.
        const auto rules = plan->findChildren<QFrame*>(QStringLiteral("tariff_separator"));
        const auto rows = plan->findChildren<QWidget*>(QStringLiteral("tariff_feature"));
        ASSERT_EQ(rules.size(), 5);
        ASSERT_EQ(rows.size(), 5);
        QWidget* period = plan->findChild<QLabel*>(QStringLiteral("tariff_period"));
        // Each rule's air plus the layout's spacing, above and below it.
        EXPECT_EQ(top_in(rules[0], plan) - bottom_in(period, plan), 10 + 20);
        EXPECT_EQ(top_in(rows[0], plan) - bottom_in(rules[0], plan), 10 + 20);
        for (int i = 1; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(top_in(rules[i], plan) - bottom_in(rows[i - 1], plan), 5 + 9);
            EXPECT_EQ(top_in(rows[i], plan) - bottom_in(rules[i], plan), 5 + 9);
        }
        for (QWidget* row : rows) EXPECT_EQ(row->layout()->contentsMargins(), QMargins(5, 8, 5, 8));

        // The button's side padding: the text stands 30 px (plus the 4 px
        // border) from either edge once the button is as narrow as it may be.
        QPushButton* buy = plan->buy_button();
        const int text_width = QFontMetrics(buy->font()).horizontalAdvance(buy->text());
        EXPECT_GE(buy->sizeHint().width(), text_width + 2 * (30 + 4));
        EXPECT_GE(buy->minimumSizeHint().width(), 230);
    }
    // Inside its 2 px frame, the popular card is at least 770 px high and
    // at most 400 wide, the others at most 730 high and 370 wide.
    EXPECT_GE(card(90)->contentsRect().height(), 770);
    EXPECT_LE(card(90)->contentsRect().width(), 400);
    for (int days : {30, 180}) {
        EXPECT_LE(card(days)->contentsRect().height(), 730);
        EXPECT_LE(card(days)->contentsRect().width(), 370);
    }
}

// Taller than a window of the default size, the plans scroll inside their
// page; in a window tall enough, nothing scrolls.
TEST_F(TariffsTabTest, ThePageScrollsOnlyWhereItsContentIsTaller) {
    build();
    auto* scroll = tab->findChild<QScrollArea*>(QStringLiteral("tariffs_scroll_area"));
    ASSERT_TRUE(scroll);
    struct Case {
        QSize size;
        bool scrolls;
    } cases[] = {{{1340, 700}, true}, {{1340, 1200}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.height());
        tab->resize(c.size);
        settle_cards();
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        // The page asks for no more height than a small window has.
        EXPECT_LT(tab->minimumSizeHint().height(), 300);
    }
}

TEST_F(TariffsTabTest, AccountChecksStopBeforeAnyRequest) {
    build();
    // Two different refusals: no session or an empty user record asks the user to sign in, while a
    // record without a usable unique_id says that the id is missing. Null, empty text and a
    // mapping all count as unusable.
    struct Case {
        const char* name;
        bool signed_in;
        Json user;
        const char* dialog;
        const char* event;
    } cases[] = {
        {"signed out", false, Json::object(), "Для оплаты тарифа необходимо войти в аккаунт",
         "tariff_payment_not_logged_in"},
        {"signed in, empty record", true, Json::object(), "Для оплаты тарифа необходимо войти в аккаунт",
         "tariff_payment_not_logged_in"},
        {"no unique_id", true, Json{{"email", "abc@kavrivpn.local"}}, "Не удалось получить ID пользователя",
         "tariff_payment_no_user_id"},
        {"null unique_id", true, Json{{"unique_id", nullptr}}, "Не удалось получить ID пользователя",
         "tariff_payment_no_user_id"},
        {"empty unique_id", true, Json{{"unique_id", ""}}, "Не удалось получить ID пользователя",
         "tariff_payment_no_user_id"},
        {"unique_id a mapping", true, Json{{"unique_id", Json{{"id", 1}}}}, "Не удалось получить ID пользователя",
         "tariff_payment_no_user_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The account changes under the same tab from row to row, so the checks have to look at
        // the session at each press.
        if (c.signed_in) session.sign_in("tariff-token", c.user);
        else session.sign_out();
        errors.clear();
        capture.clear();
        press(90);
        // Compared straight after the press with no wait, so the refusal has to happen within the
        // click itself.
        EXPECT_EQ(errors, std::vector<QString>{QString::fromUtf8(c.dialog)});
        EXPECT_EQ(capture.names(), std::vector<std::string>{c.event});
    }
    // A request sent by mistake would arrive only later, so it gets 100 ms before the log is read.
    QTest::qWait(100);
    EXPECT_EQ(service.requests_to("/api/platega/create-payment/").size(), 0u);
}

TEST_F(TariffsTabTest, TheUserIdCanNotAddOrChangeParameters) {
    build();
    // `id` is what the user record holds and `sent` what the service must decode. Put into the
    // address unescaped, "a&amount=1#x=y" would be read as the user "a" with an amount of 1, and
    // all after the "#" would be lost. The numeric id has to go out as its plain digits.
    struct Case {
        Json id;
        std::string sent;
    } cases[] = {
        {"a&amount=1#x=y", "a&amount=1#x=y"},
        {"u 42/ж?=&", "u 42/ж?=&"},
        {100042, "100042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.dump());
        // Empties the log so that the wait for exactly one request holds in each round.
        service.clear_requests();
        session.sign_in("tariff-token", Json{{"unique_id", c.id}});
        press(30);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/api/platega/create-payment/") == 1; }, 8000));
        const auto sent = service.requests_to("/api/platega/create-payment/")[0];
        const QUrlQuery query(QString::fromStdString(sent.query));
        // Undoes the percent-encoding, so the values can be compared with the id as it stood in
        // the record.
        const auto items = query.queryItems(QUrl::FullyDecoded);
        // Guards the three lookups below and at the same time proves that the id brought in no
        // parameter of its own.
        ASSERT_EQ(items.size(), 3) << sent.target;
        EXPECT_EQ(items[0], qMakePair(QStringLiteral("userid"), QString::fromStdString(c.sent)));
        EXPECT_EQ(items[1], qMakePair(QStringLiteral("amount"), QStringLiteral("300")));
        EXPECT_EQ(items[2], qMakePair(QStringLiteral("method"), QStringLiteral("2")));
        // The event keeps the id in its own JSON type, so 100042 stays a number there although it
        // was sent as text. back() picks this round's event, since the capture is not cleared
        // between rounds.
        EXPECT_EQ(capture.named("payment_creation_started").back()["properties"]["user_id"], c.id);
    }
}

TEST_F(TariffsTabTest, NoAnswerAtAllIsAConnectionError) {
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read while the probe still listens, because closing it gives the port up.
    const quint16 port = probe.serverPort();
    probe.close();
    build("http://127.0.0.1:" + std::to_string(port));
    session.sign_in("tariff-token", Json{{"unique_id", "u42"}});

    press(180);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 8000));
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Ошибка соединения с сервером оплаты")});
    const auto failed = capture.named("payment_creation_http_error");
    ASSERT_EQ(failed.size(), 1u);
    // With no HTTP answer there is no status to report: the event carries null and the log line
    // says "None", while the error text must still say something.
    EXPECT_TRUE(failed[0]["properties"]["status_code"].is_null());
    EXPECT_FALSE(failed[0]["properties"]["error"].get<std::string>().empty());
    EXPECT_EQ(lines.starting_with("Payment API Error: ").size(), 1u);
    EXPECT_NE(lines.starting_with("Payment API Error: ")[0].find(", Status: None"), std::string::npos);
    EXPECT_TRUE(urls->opened.empty());
}

}  // namespace
