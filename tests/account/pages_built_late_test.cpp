// The signed-in pages are built when first shown. A page built late must
// show exactly what it would have shown had it been built with the window,
// and building it must neither write a line nor record an event: two windows
// go through the same steps against devservice, one with every page built
// right after construction, one that builds none until its tabs are opened
// at the end; then every page of both is compared, texts and pixels.

#include "account_window.h"

#include "accounts.h"
#include "kavrivpn/kit/page_slot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTabWidget>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace kavri;
using namespace kavri::testing;

namespace {

struct PageCase {
    const char* page;
    int tab;
};

const PageCase kPages[] = {
    {"connection_tab", VPNClient::ConnectionTab},
    {"servers_tab", VPNClient::ServersTab},
    {"tariffs_tab", VPNClient::TariffsTab},
    {"dashboard_tab", VPNClient::DashboardTab},
};

// What happens to the window after sign-in, before its pages are looked at.
enum class After { Nothing, UnreadableRecord, DateThatCantBeRead, SignedOutAgain, SignedInAgainAsAnother };

struct Scenario {
    const char* name;
    After after;
};

// Empty when both are alike; otherwise where they part.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string a = i < got.size() ? got[i] : "(nothing)";
        const std::string b = i < want.size() ? want[i] : "(nothing)";
        if (a != b) return "at " + std::to_string(i) + ": \"" + a + "\" where \"" + b + "\" was due";
    }
    return {};
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class LatePages : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        devservice::Subscription s;
        s.is_active = true;
        s.days_left = 2;
        s.subscription_type = "premium";
        s.start_date = "2026-11-01T09:00:00Z";
        s.end_date = "2026-12-23T23:30:00Z";
        service.accounts().set_subscription(kEmail, s);
    }

    // The window as a test makes it, with the pings fixed and the
    // catalogue's delays run by hand.
    std::unique_ptr<VPNClient> window() {
        auto bundle = collab.bundle();
        bundle.settings.base_url = service.base_url();
        bundle.ping_jitter = [](int low, int) { return low; };
        bundle.catalogue_delay = [this](int, std::function<void()> task) { delayed.push_back(std::move(task)); };
        auto w = std::make_unique<VPNClient>(std::move(bundle));
        w->resize(1400, 800);
        return w;
    }

    void run_delays() {
        while (!delayed.empty()) {
            auto task = std::move(delayed.front());
            delayed.pop_front();
            task();
        }
    }

    // Signs in, lets the servers' pings and the automatic choice run, then
    // what the scenario adds.
    void go_through(VPNClient& w, After after) {
        ASSERT_NO_FATAL_FAILURE(sign_in(w));
        run_delays();
        settle();
        Json record = w.session().user_data();
        switch (after) {
            case After::Nothing: break;
            case After::UnreadableRecord:
                // The cards can't be built from it: the previous ones stay.
                EXPECT_ANY_THROW(w.account().handle_user_info_response(Json{{"subscription", "none"}}));
                break;
            case After::DateThatCantBeRead: {
                Json subscription = record["subscription"];
                subscription["end_date"] = "next spring";
                w.account().handle_user_info_response(Json{{"subscription", subscription}});
                break;
            }
            case After::SignedOutAgain:
                header_logout_button(*named<QWidget>(w, "connection_tab"))->click();
                EXPECT_TRUE(wait_for([&] { return !w.session().is_logged_in(); }));
                settle();
                break;
            case After::SignedInAgainAsAnother:
                header_logout_button(*named<QWidget>(w, "connection_tab"))->click();
                ASSERT_TRUE(wait_for([&] { return !w.session().is_logged_in(); }));
                settle();
                QWidget& form = sign_in_page(w);
                named<QLineEdit>(form, "login_email_input")->setText(QString::fromUtf8(devservice::kDemoEmail));
                named<QLineEdit>(form, "login_password_input")->setText(QString::fromUtf8(devservice::kDemoPassword));
                button(form, "login_button")->click();
                // Its record and link stored: every reply of the second sign-in handled.
                ASSERT_TRUE(wait_for([&] {
                    const Json& user = w.session().user_data();
                    return user.value("email", std::string()) == devservice::kDemoEmail && user.contains("subscription_link");
                }));
                settle();
                run_delays();
                settle();
                EXPECT_EQ(w.account().announced_welcome_text().toStdString(), "Добро пожаловать, demo");
                break;
        }
    }

    // Every tab current in turn, each read as a person sees it.
    struct Seen {
        std::vector<std::string> texts;
        QImage picture;
    };
    // The late window's pages, page by page, read and look as the early one's.
    static void expect_pages_alike(const std::vector<Seen>& late, const std::vector<Seen>& early,
                                   const PageCase* pages) {
        ASSERT_EQ(late.size(), early.size());
        for (size_t i = 0; i < late.size(); ++i) {
            SCOPED_TRACE(pages[i].page);
            EXPECT_EQ(difference(late[i].texts, early[i].texts), "");
            EXPECT_FALSE(late[i].picture.isNull());
            EXPECT_TRUE(late[i].picture == early[i].picture) << "the page looks different";
        }
    }
    std::vector<Seen> look_at_every_page(VPNClient& w) {
        std::vector<Seen> out;
        w.show();
        for (const PageCase& c : kPages) {
            window_tabs(w)->setTabVisible(c.tab, true);
            window_tabs(w)->setCurrentIndex(c.tab);
            settle(50);
            QWidget* page = tab_page(w, c.tab);
            QImage picture = page->grab().toImage();
            // The quick-connect rows are a random sample of the list, drawn
            // by each window for itself.
            if (auto* sample = page->findChild<QWidget*>(QStringLiteral("quick_connect_container"))) {
                QPainter(&picture).fillRect(QRect(sample->mapTo(page, QPoint()), sample->size()), Qt::black);
            }
            out.push_back({texts_of(*page), picture});
        }
        return out;
    }

    static std::vector<std::string> texts_of(QWidget& page) {
        std::vector<std::string> out;
        for (QWidget* child : page.findChildren<QWidget*>()) {
            if (!child->isVisibleTo(&page)) continue;
            if (child->objectName().startsWith(QStringLiteral("quick_"))) continue;
            const QString where = child->objectName() + QStringLiteral(": ");
            QString text;
            if (auto* label = qobject_cast<QLabel*>(child)) {
                text = label->text();
            } else if (auto* check = qobject_cast<QCheckBox*>(child)) {
                text = check->text() + (check->isChecked() ? " [x]" : " [ ]");
            } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
                text = button->text() + (button->isEnabled() ? "" : " (disabled)");
            } else {
                continue;
            }
            out.push_back((where + text).toStdString());
        }
        return out;
    }

    std::vector<std::string> names_then_clear() {
        std::vector<std::string> out = capture.names();
        capture.clear();
        return out;
    }
    std::vector<std::string> lines_then_clear() {
        std::vector<std::string> out = lines.all();
        lines.clear();
        return out;
    }

    std::deque<std::function<void()>> delayed;
};

class PagesBuiltLate : public LatePages, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PagesBuiltLate, ShowWhatPagesBuiltWithTheWindowShowAndWriteNothingMore) {
    const After after = GetParam().after;
    // The first window of a process also records the loading of the engine's
    // module: the two compared are the second and the third.
    window().reset();
    lines.clear();
    capture.clear();

    // Both in the same data folder, each from an empty one: the lines name it.
    const std::string data = dir.path().toStdString() + "/data";
    point_appdata_at(data);
    auto early = window();
    for (const PageCase& c : kPages) tab_page(*early, c.tab);
    const auto early_made_lines = lines_then_clear();
    const auto early_made_events = names_then_clear();
    ASSERT_NO_FATAL_FAILURE(go_through(*early, after));
    // The replies arrive in any order: what each step wrote, not its order.
    const auto early_lines = sorted(lines_then_clear());
    const auto early_events = sorted(names_then_clear());
    const std::vector<Seen> early_seen = look_at_every_page(*early);
    const auto early_look_lines = lines_then_clear();
    const auto early_look_events = names_then_clear();
    early->hide();
    settle();
    lines.clear();
    capture.clear();

    std::filesystem::remove_all(data);
    point_appdata_at(data);
    auto late = window();
    // Signed out, none of them is shown.
    for (const char* slot : {"connection_tab_slot", "servers_tab_slot", "tariffs_tab_slot", "dashboard_tab_slot"}) {
        EXPECT_FALSE(named<shell::PageSlot>(*late, slot)->is_built()) << slot << " built with the window";
    }
    EXPECT_EQ(difference(lines_then_clear(), early_made_lines), "");
    EXPECT_EQ(difference(names_then_clear(), early_made_events), "");
    ASSERT_NO_FATAL_FAILURE(go_through(*late, after));
    // The connection page was built by the sign-in, which shows it; the
    // servers page by the first list, which it shows.
    for (const char* slot : {"tariffs_tab_slot", "dashboard_tab_slot"}) {
        EXPECT_FALSE(named<shell::PageSlot>(*late, slot)->is_built()) << slot << " built before it was shown";
    }
    EXPECT_EQ(difference(sorted(lines_then_clear()), early_lines), "");
    EXPECT_EQ(difference(sorted(names_then_clear()), early_events), "");
    const std::vector<Seen> late_seen = look_at_every_page(*late);
    // Building them on the way wrote and recorded nothing of its own.
    EXPECT_EQ(difference(lines_then_clear(), early_look_lines), "");
    EXPECT_EQ(difference(names_then_clear(), early_look_events), "");

    expect_pages_alike(late_seen, early_seen, kPages);
}

INSTANTIATE_TEST_SUITE_P(Steps, PagesBuiltLate,
                         ::testing::Values(Scenario{"SignedIn", After::Nothing},
                                           Scenario{"ThenARecordTheCardsCantShow", After::UnreadableRecord},
                                           Scenario{"ThenADateThatCantBeRead", After::DateThatCantBeRead},
                                           Scenario{"ThenSignedOut", After::SignedOutAgain},
                                           Scenario{"ThenSignedInAsAnother", After::SignedInAgainAsAnother}),
                         [](const ::testing::TestParamInfo<Scenario>& param_info) { return std::string(param_info.param.name); });

// What the connection and servers pages follow may happen while they are
// not built yet (the window signed out): the first such signal builds them,
// and they show it.
struct Step {
    const char* name;
    std::function<void(VPNClient&)> run;
};

class PagesBuiltByWhatTheyFollow : public LatePages, public ::testing::WithParamInterface<Step> {};

Json list_of_two() {
    return Json::array({Json{{"name", "Germany-1"}, {"country", "DE"}, {"ip_address", "127.0.0.1"},
                             {"connection_speed", 1000}},
                        Json{{"name", "Finland-1"}, {"country", "FI"}, {"ip_address", "127.0.0.3"},
                             {"connection_speed", 500}}});
}

TEST_P(PagesBuiltByWhatTheyFollow, AndShowIt) {
    window().reset();
    auto early = window();
    for (const PageCase& c : kPages) tab_page(*early, c.tab);
    auto late = window();
    for (VPNClient* w : {early.get(), late.get()}) {
        GetParam().run(*w);
        run_delays();
        settle();
    }
    const std::vector<Seen> early_seen = look_at_every_page(*early);
    const std::vector<Seen> late_seen = look_at_every_page(*late);
    for (size_t i = 0; i < late_seen.size(); ++i) {
        SCOPED_TRACE(kPages[i].page);
        EXPECT_EQ(difference(late_seen[i].texts, early_seen[i].texts), "");
        EXPECT_TRUE(late_seen[i].picture == early_seen[i].picture) << "the page looks different";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhileSignedOut, PagesBuiltByWhatTheyFollow,
    ::testing::Values(Step{"AServerSelected", [](VPNClient& w) { w.select_server(list_of_two()[1]); }},
                      Step{"AListWithItsPingsAndChoice",
                           [](VPNClient& w) { w.catalogue().handle_servers_response(list_of_two()); }},
                      Step{"ThePowerButtonPressedWithoutAServer", [](VPNClient& w) { w.toggle_connection(); }},
                      Step{"AServerSelectedThenTheTunModeRefused",
                           [](VPNClient& w) {
                               w.select_server(list_of_two()[0]);
                               w.connection().request_tun_mode(true);
                           }}),
    [](const ::testing::TestParamInfo<Step>& param_info) { return std::string(param_info.param.name); });

// The guest pages are built on first use too: the sign-in page when it is
// first made current or something is shown in it, the sign-up page when a
// window on screen shows it (a restored start builds neither). Two shown
// windows go through the same steps, one with both forms built right after
// construction; then both guest pages of each are compared, texts and pixels.
enum class Guest { Nothing, SwitchedToSignIn, SignInRefused, SignUpRefused, SignedInAndOut, RestoredThenSignedOut };

struct GuestCase {
    const char* name;
    Guest steps;
    // What the late window has built once the steps are done.
    bool sign_in_built;
    bool sign_up_built;
};

const PageCase kGuestPages[] = {
    {"signup_tab", VPNClient::SignupTab},
    {"login_tab", VPNClient::LoginTab},
};

class GuestPagesBuiltLate : public LatePages, public ::testing::WithParamInterface<GuestCase> {
protected:
    static constexpr const char* kWrongPassword = "wrong-pass-77";

    // A window that starts from the data folder as it is (with a session in
    // it for a restored start), shown as the application shows it.
    std::unique_ptr<VPNClient> shown_window(bool early) {
        auto w = window();
        if (early) {
            for (const PageCase& c : kGuestPages) tab_page(*w, c.tab);
        }
        w->show();
        settle();
        return w;
    }

    void sign_out(VPNClient& w) {
        header_logout_button(*named<QWidget>(w, "connection_tab"))->click();
        ASSERT_TRUE(wait_for([&] { return !w.session().is_logged_in(); }));
        settle();
    }

    // Each step asks the account for what a form would ask for, so that a
    // form not built yet is built by what it shows, not by a test typing in it.
    void go_through(VPNClient& w, Guest steps) {
        switch (steps) {
            case Guest::Nothing: break;
            case Guest::SwitchedToSignIn:
                button(*tab_page(w, VPNClient::SignupTab), "switch_to_login_button")->click();
                settle();
                break;
            case Guest::SignInRefused:
                w.account().api_login(QString::fromUtf8(kEmail), QString::fromUtf8(kWrongPassword));
                ASSERT_TRUE(wait_for([&] { return capture.has("login_api_error"); }));
                settle();
                break;
            case Guest::SignUpRefused:
                w.account().api_signup(QString::fromUtf8(kEmail), QStringLiteral("another-pass"));
                ASSERT_TRUE(wait_for([&] { return capture.has("signup_api_error"); }));
                settle();
                break;
            case Guest::SignedInAndOut:
                w.account().api_login(QString::fromUtf8(kEmail), QString::fromUtf8(kPassword));
                ASSERT_TRUE(wait_for([&] { return w.session().is_logged_in(); }));
                ASSERT_TRUE(wait_for_loading(w));
                ASSERT_NO_FATAL_FAILURE(sign_out(w));
                break;
            case Guest::RestoredThenSignedOut:
                ASSERT_TRUE(wait_for_loading(w));
                ASSERT_NO_FATAL_FAILURE(sign_out(w));
                break;
        }
    }

    std::vector<Seen> look_at_guest_pages(VPNClient& w) {
        std::vector<Seen> out;
        for (const PageCase& c : kGuestPages) {
            window_tabs(w)->setTabVisible(c.tab, true);
            window_tabs(w)->setCurrentIndex(c.tab);
            settle(50);
            QWidget* page = tab_page(w, c.tab);
            out.push_back({texts_of(*page), page->grab().toImage()});
        }
        return out;
    }

    // A fresh data folder, holding a session if the start is a restored one.
    void prepare_data(const std::string& data, bool restored) {
        std::filesystem::remove_all(data);
        point_appdata_at(data);
        if (restored) {
            auto first = window();
            ASSERT_NO_FATAL_FAILURE(sign_in(*first));
        }
        service.clear_requests();
        lines.clear();
        capture.clear();
    }
};

TEST_P(GuestPagesBuiltLate, ShowWhatFormsBuiltWithTheWindowShowAndWriteNothingMore) {
    const GuestCase& c = GetParam();
    const bool restored = c.steps == Guest::RestoredThenSignedOut;
    add_secret(kWrongPassword);
    window().reset();
    const std::string data = dir.path().toStdString() + "/data";

    ASSERT_NO_FATAL_FAILURE(prepare_data(data, restored));
    auto early = shown_window(true);
    const auto early_made_lines = sorted(lines_then_clear());
    const auto early_made_events = names_then_clear();
    ASSERT_NO_FATAL_FAILURE(go_through(*early, c.steps));
    const auto early_lines = sorted(lines_then_clear());
    const auto early_events = sorted(names_then_clear());
    const std::vector<Seen> early_seen = look_at_guest_pages(*early);
    const auto early_look_lines = lines_then_clear();
    const auto early_look_events = names_then_clear();
    early.reset();
    settle();

    ASSERT_NO_FATAL_FAILURE(prepare_data(data, restored));
    auto late = window();
    // Neither is built with the window, nor by a restored start's showing it.
    EXPECT_FALSE(named<shell::PageSlot>(*late, "login_tab_slot")->is_built());
    EXPECT_FALSE(named<shell::PageSlot>(*late, "signup_tab_slot")->is_built());
    late->show();
    settle();
    EXPECT_FALSE(named<shell::PageSlot>(*late, "login_tab_slot")->is_built());
    EXPECT_EQ(named<shell::PageSlot>(*late, "signup_tab_slot")->is_built(), !restored)
        << "the sign-up page is built when the window shows it";
    EXPECT_EQ(difference(sorted(lines_then_clear()), early_made_lines), "");
    EXPECT_EQ(difference(names_then_clear(), early_made_events), "");
    ASSERT_NO_FATAL_FAILURE(go_through(*late, c.steps));
    EXPECT_EQ(named<shell::PageSlot>(*late, "login_tab_slot")->is_built(), c.sign_in_built);
    EXPECT_EQ(named<shell::PageSlot>(*late, "signup_tab_slot")->is_built(), c.sign_up_built);
    EXPECT_EQ(difference(sorted(lines_then_clear()), early_lines), "");
    EXPECT_EQ(difference(sorted(names_then_clear()), early_events), "");
    const std::vector<Seen> late_seen = look_at_guest_pages(*late);
    EXPECT_EQ(difference(lines_then_clear(), early_look_lines), "");
    EXPECT_EQ(difference(names_then_clear(), early_look_events), "");

    expect_pages_alike(late_seen, early_seen, kGuestPages);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GuestPagesBuiltLate,
    ::testing::Values(GuestCase{"Started", Guest::Nothing, false, true},
                      GuestCase{"SwitchedToSignIn", Guest::SwitchedToSignIn, true, true},
                      GuestCase{"SignInRefusedBeforeItsPageWasOpened", Guest::SignInRefused, true, true},
                      GuestCase{"SignUpRefused", Guest::SignUpRefused, false, true},
                      GuestCase{"SignedInThenOut", Guest::SignedInAndOut, true, true},
                      GuestCase{"RestoredThenSignedOut", Guest::RestoredThenSignedOut, true, false}),
    [](const ::testing::TestParamInfo<GuestCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
