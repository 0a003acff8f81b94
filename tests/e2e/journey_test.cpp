// The staged client binary, the one the run command starts, driven the way a
// person would: on an X server of its own with a notification area
// (trayer), with pointer clicks and typed keys sent through the X server
// (xdotool over XTEST) at the widgets' places in the fixed 1400x800 window.
// It runs in a PID namespace of its own (its sweep can only end its own
// cores) and, through the test's network namespace, talks only to
// devservice (the service, Google's endpoints, PostHog), devcore and a page
// server on loopback. The pages it opens reach a stand-in browser, the
// journey's own xdg-open, whatever browser the machine has. The system proxy is read back with `gsettings` from the keyfile
// backend. Every step leaves a screenshot in
// build/test/tests/e2e/output/<test>/; with KAVRI_E2E_SHOTS=<dir> the
// journey also writes the window's pictures for the README there.
#include "accounts.h"
#include "catalogue/catalogue_rules.h"
#include "common/json.h"
#include "dev_service.h"
#include "google_oauth.h"
#include "account/session_store.h"
#include "support/find_widget.h"
#include "support/gsettings_readback.h"
#include "support/namespaced_client.h"
#include "support/process_watch.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/test_window.h"
#include "support/x_display.h"
#include "platform/loopback_listener.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using kavri::testing::child_named;
using kavri::testing::named;
using kavri::testing::NamespacedClient;
using kavri::testing::state_of;
using kavri::testing::XDisplay;

namespace {

const char* const kKey = "phc_journeytestkeyjourneytestkeyjourneytest";
const char* const kWindowTitle = "KAVRI VPN Client";
const char* const kEmail = "journey.user@kavrivpn.local";
const char* const kPassword = "journey-pass-48151623";
const char* const kGoogleEmail = "journey.google@kavrivpn.local";
const char* const kNewerVersion = "9.9.9";
// Generous: what is asserted is that each step comes at all on a loaded
// two-core machine running a sanitizer build, not how fast.
constexpr int kBoundMs = 90000;

// Polls `done`, letting the client's output pipes be read in between.
bool wait_until(const std::function<bool()>& done) {
    return kavri::testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        kBoundMs);
}

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

int occurrences(const QString& text, const QString& part) { return text.count(part); }

// A page to fetch through the proxy: answers every GET on loopback.
class PageServer {
public:
    static constexpr const char* kBody = "journey page through the proxy";
    PageServer() {
        server_.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content(kBody, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> hits_{0};
};

// Where the widgets a user presses sit in the window, and what some of them
// look like when they are on screen.
struct Places {
    QPoint signup_email, signup_password, signup_repeat, signup_button;
    QPoint login_tab, login_email, login_password, login_button, login_google_button;
    QPoint connection_tab, servers_tab, tariffs_tab, dashboard_tab;
    QPoint power_button, sign_out_button, buy_one_month;
    // Where the plans page scrolls under the pointer's wheel.
    QPoint plans_page;
    // A point on the notice card's frame: green while the plan is active.
    QPoint notice_frame;
    QPoint update_skip_button;
    QRgb update_skip_colour = 0;
    // A point on the first server row's frame, and its colour, once the
    // servers are on the servers tab.
    QPoint server_row_frame;
    QRgb server_row_colour = 0;
};

QPoint centre_in_window(QWidget& window, QWidget* w) {
    if (!w || !w->isVisible()) return {};
    return w->mapTo(&window, w->rect().center());
}
QPoint centre_in_window(QWidget& window, const char* name) { return centre_in_window(window, named<QWidget>(window, name)); }

QPoint tab_in_bar(QWidget& window, const char* page) {
    auto* tabs = named<QTabWidget>(window, "tabs");
    if (!tabs) return {};
    const int index = kavri::testing::tab_index_of(window, page);
    if (index < 0 || !tabs->isTabVisible(index)) return {};
    QTabBar* bar = tabs->tabBar();
    return bar->mapTo(&window, bar->tabRect(index).center());
}

void show_page(QWidget& window, const char* page) {
    auto* tabs = named<QTabWidget>(window, "tabs");
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(kavri::testing::tab_index_of(window, page));
    QApplication::processEvents();
}

// The visible one among the widgets named `name` below `root`.
QWidget* visible_named(QWidget& root, const char* name) {
    for (QWidget* w : root.findChildren<QWidget*>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client's sweep (unshare refused)";
        ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        shots = QString(KAVRIVPN_TEST_BINARY_DIR "/tests/e2e/output/%1").arg(info->name());
        QDir(shots).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shots));
        // The README's pictures come from the whole journey only.
        if (std::string(info->name()) == "SignUpToGoogleSignInAndQuitFromTheTray")
            readme_shots = qEnvironmentVariable("KAVRI_E2E_SHOTS");
        if (!readme_shots.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(readme_shots));
        }

        events_file = kavri::test::test_root() / "posthog-events.jsonl";
        browser_log = kavri::test::test_root() / "browser.log";
        data_folder = kavri::test::test_root() / "appdata" / "KAVRIVPN";
        // Every case starts as on a fresh machine, whatever ran before it.
        for (const auto& left : {events_file, browser_log, data_folder}) std::filesystem::remove_all(left);
        // Qt opens a web address with xdg-open when the machine has one, and
        // only otherwise with $BROWSER: the stand-in browser answers to both
        // names, so a desktop's own browser is never started.
        browser_path = kavri::test::test_root() / "browser-path";
        std::filesystem::remove_all(browser_path);
        std::filesystem::create_directories(browser_path);
        std::filesystem::create_symlink(KAVRIVPN_TEST_BINARY_DIR "/tests/e2e/journey_browser", browser_path / "xdg-open");
        kavri::devservice::DevService::Options options;
        options.posthog_events_file = events_file;
        service = std::make_unique<kavri::devservice::DevService>(options);
        service->start();
        service->google().set_user_email(kGoogleEmail);
        ASSERT_NO_FATAL_FAILURE(write_config());

        ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
        ASSERT_NO_FATAL_FAILURE(start_tray_host());
        ASSERT_NO_FATAL_FAILURE(locate_widgets());
    }
    void TearDown() override {
        if (tray_host.state() != QProcess::NotRunning) {
            tray_host.kill();
            tray_host.waitForFinished(10000);
        }
    }

    // Every address the client is given is the stand-in's, on loopback.
    void write_config() {
        config_file = QString::fromStdString((kavri::test::test_root() / "kavrivpn.ini").string());
        const std::string base = service->base_url();
        std::ofstream ini(config_file.toStdString());
        ini << "[service]\nbase_url = " << base << "\n[posthog]\nkey = " << kKey << "\nhost = " << base
            << "/posthog\n[flags]\nservice_url = " << base << "\n[google]\nclient_id = " << service->google().client_id()
            << "\nclient_secret = " << service->google().client_secret() << "\nauth_uri = " << base
            << "/google/auth\ntoken_uri = " << base << "/google/token\ncerts_uri = " << base
            << "/google/certs\n[oauth]\nicon_script_url = " << base << "/static/icons.js\n[support]\ntelegram_url = "
            << "tg://resolve?domain=kavrivpn_support\nemail = support@kavrivpn.local\n";
        ASSERT_TRUE(ini.good());
    }

    // A notification area along the screen's bottom edge, below the window.
    void start_tray_host() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.name());
        tray_host.setProcessEnvironment(env);
        tray_host.start("trayer", {"--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "240",
                                   "--heighttype", "pixel", "--height", "40", "--SetDockType", "false",
                                   "--SetPartialStrut", "false", "--transparent", "false", "--tint", "0x303030"});
        ASSERT_TRUE(tray_host.waitForStarted(10000)) << "trayer did not start";
        ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--class", "trayer"}, kBoundMs))
            << x.last_error() << tray_host.readAllStandardError().toStdString();
    }

    // Where the widgets sit: the same window built here from the same code
    // at its default size, signed out, signed in with a stored session, and
    // showing the update screen. The folder is emptied afterwards, so the
    // client starts as on a fresh machine.
    void locate_widgets() {
        kavri::testing::ScopedWorkingDirectory dir(KAVRIVPN_TEST_STAGE_DIR);
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            // A fresh start opens the sign-up tab.
            at.signup_email = centre_in_window(window, "signup_email_input");
            at.signup_password = centre_in_window(window, "signup_password_input");
            at.signup_repeat = centre_in_window(window, "signup_password_repeat_input");
            at.signup_button = centre_in_window(window, "signup_button");
            at.login_tab = tab_in_bar(window, "login_tab");
            ASSERT_NO_FATAL_FAILURE(show_page(window, "login_tab"));
            at.login_email = centre_in_window(window, "login_email_input");
            at.login_password = centre_in_window(window, "login_password_input");
            at.login_button = centre_in_window(window, "login_button");
            at.login_google_button = centre_in_window(window, "login_google_button");
        }
        std::filesystem::create_directories(data_folder);
        const auto demo = service->accounts().find_by_email(kavri::devservice::kDemoEmail);
        ASSERT_TRUE(demo);
        ASSERT_TRUE(demo->subscription.is_active) << "the demo account is the one with an active plan";
        kavri::account::SessionStore(data_folder / "session.pkl", data_folder)
            .save({service->accounts().issue_token(demo->email), kavri::devservice::AccountStore::user_json(*demo), true});
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            at.connection_tab = tab_in_bar(window, "connection_tab");
            at.servers_tab = tab_in_bar(window, "servers_tab");
            at.tariffs_tab = tab_in_bar(window, "tariffs_tab");
            at.dashboard_tab = tab_in_bar(window, "dashboard_tab");
            ASSERT_NO_FATAL_FAILURE(show_page(window, "connection_tab"));
            at.power_button = centre_in_window(window, "circular_power_button");
            ASSERT_NO_FATAL_FAILURE(show_page(window, "dashboard_tab"));
            at.sign_out_button = centre_in_window(window, visible_named(*named<QWidget>(window, "dashboard_tab"),
                                                                        "header_logout_button"));
            // The demo's plan is active: the notice card is framed in green
            // once the user information is in.
            ASSERT_TRUE(wait_until([&] { return visible_named(window, "subscription_warning_card"); }));
            QWidget* notice = visible_named(window, "subscription_warning_card");
            at.notice_frame = notice->mapTo(&window, QPoint(1, notice->height() / 2));
            ASSERT_NO_FATAL_FAILURE(show_page(window, "servers_tab"));
            ASSERT_TRUE(wait_until([&] { return visible_named(window, "server_connect_button"); }))
                << "no servers on the servers tab";
            QWidget* row_button = visible_named(window, "server_connect_button");
            at.server_row_frame = row_button->mapTo(&window, QPoint(1, row_button->height() / 2));
            at.server_row_colour = window.grab().toImage().pixel(at.server_row_frame);
            // The button's green frame, unlike the empty page behind it.
            ASSERT_GT(qGreen(at.server_row_colour), 120) << std::hex << at.server_row_colour;
            ASSERT_NO_FATAL_FAILURE(show_page(window, "tariffs_tab"));
            auto* month = named<QWidget>(window, "tariff_card_30");
            ASSERT_TRUE(month);
            // The cards are taller than the window: their buttons come into
            // view with the page scrolled to its end.
            auto* plans = named<QScrollArea>(window, "tariffs_scroll_area");
            ASSERT_TRUE(plans);
            at.plans_page = centre_in_window(window, plans);
            plans->verticalScrollBar()->setValue(plans->verticalScrollBar()->maximum());
            QApplication::processEvents();
            at.buy_one_month = centre_in_window(window, visible_named(*month, "buy_button"));
            ASSERT_TRUE(plans->viewport()->rect().contains(
                visible_named(*month, "buy_button")->mapTo(plans->viewport(), QPoint(0, 0))))
                << "the buy button is not in view at the page's end";
        }
        {
            service->set_latest_version(kNewerVersion);
            auto b = bundle();
            b.update_timing.start_delay = std::chrono::milliseconds(0);
            VPNClient window(std::move(b));
            window.show();
            ASSERT_TRUE(wait_until([&] { return visible_named(window, "update_skip_button"); }))
                << "the update screen did not come";
            QWidget* skip = visible_named(window, "update_skip_button");
            at.update_skip_button = centre_in_window(window, skip);
            QApplication::processEvents();
            // A point of the button's face away from its text and border.
            const QPoint face = skip->mapTo(&window, QPoint(12, skip->height() / 2));
            at.update_skip_colour = window.grab().toImage().pixel(face);
            update_skip_face = face;
            service->set_latest_version(std::nullopt);
        }
        std::filesystem::remove_all(data_folder);
        for (const auto& [name, place] : std::vector<std::pair<const char*, QPoint>>{
                 {"signup_email_input", at.signup_email},
                 {"signup_password_input", at.signup_password},
                 {"signup_password_repeat_input", at.signup_repeat},
                 {"signup_button", at.signup_button},
                 {"the sign-in tab", at.login_tab},
                 {"login_email_input", at.login_email},
                 {"login_password_input", at.login_password},
                 {"login_button", at.login_button},
                 {"login_google_button", at.login_google_button},
                 {"the connection tab", at.connection_tab},
                 {"the servers tab", at.servers_tab},
                 {"the plans tab", at.tariffs_tab},
                 {"the dashboard tab", at.dashboard_tab},
                 {"circular_power_button", at.power_button},
                 {"the dashboard's header_logout_button", at.sign_out_button},
                 {"the 1-month buy_button", at.buy_one_month},
                 {"the plans page", at.plans_page},
                 {"update_skip_button", at.update_skip_button}})
            ASSERT_FALSE(place.isNull()) << name << " is not on screen where a user would look for it";
    }
    VPNClient::Collaborators bundle() const {
        kavri::testing::TestCollaborators collaborators;
        auto b = collaborators.bundle();
        b.settings.base_url = service->base_url();
        b.engine.proxy_record.clear();
        return b;
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "KAVRIVPN_BASE_URL", "XDG_CURRENT_DESKTOP", "DEFAULT_BROWSER"})
            env.remove(name);
        env.insert("DISPLAY", x.name());
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("KAVRIVPN_CONFIG", config_file);
        env.insert("BROWSER", KAVRIVPN_TEST_BINARY_DIR "/tests/e2e/journey_browser");
        env.insert("PATH", QString::fromStdString(browser_path.string()) + ":" + env.value("PATH"));
        env.insert("KAVRI_JOURNEY_BROWSER_LOG", QString::fromStdString(browser_log.string()));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    // A real click (XTEST) at a place in the client's window.
    void click(QPoint place) { ASSERT_TRUE(x.click(kWindowTitle, place)) << x.last_error(); }
    // Turns the wheel down at a place, far enough to reach a page's end.
    void scroll_to_the_end(QPoint place) {
        for (int turn = 0; turn < 20; ++turn) ASSERT_TRUE(x.click(kWindowTitle, place, 5)) << x.last_error();
    }
    // Clicks into a field, then types into whatever holds the focus.
    void type_into(QPoint field, const QString& text) {
        ASSERT_NO_FATAL_FAILURE(click(field));
        ASSERT_TRUE(x.type(text)) << x.last_error();
    }
    // The whole screen for the step's record; `readme` also takes the
    // window alone for the README.
    void screenshot(const QString& step, const QString& readme = {}) {
        ASSERT_TRUE(x.screenshot(shots + "/" + QString::number(++step_number).rightJustified(2, '0') + "-" + step +
                                 ".png"))
            << x.last_error();
        if (!readme.isEmpty() && !readme_shots.isEmpty()) {
            ASSERT_TRUE(x.screenshot_window(kWindowTitle, readme_shots + "/" + readme + ".png")) << x.last_error();
        }
    }
    // The colour of one pixel of the client's window as the X server has it.
    QRgb pixel(QPoint place) {
        const QString file = shots + "/probe.png";
        if (!x.screenshot_window(kWindowTitle, file)) return 0;
        const QImage image(file);
        QFile::remove(file);
        return image.valid(place) ? image.pixel(place) : 0;
    }
    static bool close_to(QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
               std::abs(qBlue(a) - qBlue(b)) <= 8;
    }

    void start(NamespacedClient& ns) {
        ASSERT_TRUE(ns.start());
        ASSERT_TRUE(x.wait_for_window(kWindowTitle, kBoundMs)) << x.last_error();
    }

    static int choices(NamespacedClient& ns) { return occurrences(ns.output(), "Auto-selected fastest server: "); }
    // Waits for a sign-in's servers and the automatic choice (one more than
    // `before`), then checks the chosen one is the fastest of the list: its
    // simulated ping (base plus or minus 5) is no more than any other's can be.
    void expect_servers_and_the_fastest_chosen(NamespacedClient& ns, int before) {
        ASSERT_TRUE(wait_until([&] { return choices(ns) > before; }))
            << ns.output().toStdString() << ns.errors().toStdString();
        ASSERT_TRUE(wait_until([&] { return occurrences(ns.output(), "Selected server: ") > before; }))
            << ns.output().toStdString();
        QRegularExpressionMatch last;
        auto it = QRegularExpression("Auto-selected fastest server: (.+) with ping (\\d+)ms").globalMatch(ns.output());
        while (it.hasNext()) last = it.next();
        const std::string chosen = last.captured(1).toStdString();
        const int ping = last.captured(2).toInt();
        std::map<std::string, std::string> country_of;
        for (const auto& server : service->servers())
            country_of[server["name"].get<std::string>()] = kavri::catalogue::country_code(server, "US");
        ASSERT_TRUE(country_of.count(chosen)) << "chose " << chosen << ", not one of the service's servers";
        EXPECT_GE(ping, kavri::catalogue::realistic_ping(country_of[chosen], -5));
        EXPECT_LE(ping, kavri::catalogue::realistic_ping(country_of[chosen], 5));
        for (const auto& [name, country] : country_of)
            EXPECT_LE(ping, kavri::catalogue::realistic_ping(country, 5)) << chosen << " chosen over faster " << name;
    }

    void sign_in_with(NamespacedClient& ns, const std::string& email, const std::string& password) {
        const size_t logins = service->count("POST", "/api/app/login/");
        const int before = choices(ns);
        ASSERT_NO_FATAL_FAILURE(type_into(at.login_email, QString::fromStdString(email)));
        ASSERT_NO_FATAL_FAILURE(type_into(at.login_password, QString::fromStdString(password)));
        ASSERT_NO_FATAL_FAILURE(screenshot("sign-in-filled", "signin"));
        ASSERT_NO_FATAL_FAILURE(click(at.login_button));
        ASSERT_NO_FATAL_FAILURE(expect_servers_and_the_fastest_chosen(ns, before));
        ASSERT_EQ(service->count("POST", "/api/app/login/"), logins + 1) << "the sign-in did not reach the service";
        ASSERT_NO_FATAL_FAILURE(screenshot("signed-in-server-chosen"));
    }

    void sign_in_with_the_demo_account(NamespacedClient& ns) {
        ASSERT_NO_FATAL_FAILURE(start(ns));
        ASSERT_NO_FATAL_FAILURE(screenshot("first-start"));
        ASSERT_NO_FATAL_FAILURE(click(at.login_tab));
        ASSERT_NO_FATAL_FAILURE(
            sign_in_with(ns, kavri::devservice::kDemoEmail, kavri::devservice::kDemoPassword));
    }

    void connect_by_the_power_button(NamespacedClient& ns) {
        ASSERT_EQ(proxy_mode(), "'none'");
        const int before = occurrences(ns.output(), "System proxy set to 127.0.0.1:");
        ASSERT_NO_FATAL_FAILURE(click(at.power_button));
        ASSERT_TRUE(wait_until([&] { return occurrences(ns.output(), "System proxy set to 127.0.0.1:") > before; }))
            << ns.output().toStdString();
        client = ns.client_pid();
        ASSERT_TRUE(wait_until([&] { return child_named(client, "xray") && child_named(client, "kavrivpn-guard"); }))
            << "connected without a core or without its guard";
        core = child_named(client, "xray");
        ASSERT_EQ(proxy_mode(), "'manual'");
        ASSERT_NO_FATAL_FAILURE(screenshot("connected", "connected"));
    }

    // The page, fetched through whatever the system proxy setting names now.
    void fetch_through_the_system_proxy() {
        const std::string host = kavri::test::gsettings_get("org.gnome.system.proxy.http", "host");
        const std::string port = kavri::test::gsettings_get("org.gnome.system.proxy.http", "port");
        ASSERT_EQ(host, "'127.0.0.1'");
        PageServer page;
        httplib::Client through(std::string("127.0.0.1"), page.port());
        through.set_proxy("127.0.0.1", std::stoi(port));
        through.set_read_timeout(30, 0);
        const auto reply = through.Get("/page");
        ASSERT_TRUE(reply) << "nothing came back through 127.0.0.1:" << port;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, PageServer::kBody);
        EXPECT_EQ(page.hits(), 1);
    }

    void disconnect_by_the_power_button(NamespacedClient& ns) {
        const int before = occurrences(ns.output(), "System proxy disabled");
        ASSERT_NO_FATAL_FAILURE(click(at.power_button));
        ASSERT_TRUE(wait_until([&] { return occurrences(ns.output(), "System proxy disabled") > before; }))
            << ns.output().toStdString();
        // Ended: the client reaps its cores only when it exits, so an ended
        // core may stay a zombie until then.
        ASSERT_TRUE(wait_until([&] { return state_of(core) == 0 || state_of(core) == 'Z'; }))
            << "the core outlived the disconnect, state " << state_of(core);
        EXPECT_EQ(proxy_mode(), "'none'");
        ASSERT_NO_FATAL_FAILURE(screenshot("disconnected"));
    }

    // Signs out by the dashboard's header button; returns once both runs of
    // the local sign-out (the click's and the service reply's) are over, so
    // nothing typed next is cleared by the second.
    void sign_out() {
        const size_t signed_out = events_named("logout_completed");
        ASSERT_NO_FATAL_FAILURE(click(at.dashboard_tab));
        ASSERT_NO_FATAL_FAILURE(click(at.sign_out_button));
        ASSERT_TRUE(wait_until([&] { return events_named("logout_completed") >= signed_out + 2; }))
            << "the sign-out did not complete; events: " << names_listed();
        ASSERT_FALSE(std::filesystem::exists(data_folder / "session.pkl")) << "the session outlived the sign-out";
        ASSERT_NO_FATAL_FAILURE(screenshot("signed-out"));
    }

    // Closes the window as the window manager's close button does, then
    // quits from the tray icon's menu: "Показать", "Выход".
    void close_to_the_tray_and_quit(NamespacedClient& ns) {
        const QString window = x.window_id(kWindowTitle);
        ASSERT_FALSE(window.isEmpty()) << x.last_error();
        ASSERT_TRUE(x.run(KAVRIVPN_TEST_BINARY_DIR "/tests/e2e/close_window", {window})) << x.last_error();
        ASSERT_TRUE(wait_until([&] { return x.window_id(kWindowTitle).isEmpty(); })) << "the window stayed open";
        ASSERT_NO_FATAL_FAILURE(screenshot("closed-to-the-tray"));
        const QString icon = tray_icon_window();
        ASSERT_FALSE(icon.isEmpty()) << "no tray icon of the client in the notification area";
        // The menu is the window of the client that the right click opens.
        const QStringList before = client_windows();
        ASSERT_TRUE(x.run("xdotool", {"mousemove", "--window", icon, "8", "8", "click", "3"})) << x.last_error();
        QString menu;
        QSize size;
        ASSERT_TRUE(wait_until([&] {
            menu = client_window_sized(
                [](QSize s) { return s.width() > 64 && s.height() < 200; }, &size, nullptr, before);
            return !menu.isEmpty();
        })) << "no menu opened";
        ASSERT_NO_FATAL_FAILURE(screenshot("tray-menu"));
        // Its two entries, "Показать" and "Выход", share the height: the
        // lower quarter is "Выход".
        ASSERT_TRUE(x.run("xdotool", {"mousemove", "--window", menu, QString::number(size.width() / 2),
                                      QString::number(size.height() * 3 / 4), "click", "1"}))
            << x.last_error();
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "something the client started outlived it";
        EXPECT_EQ(ns.status(), 0) << ns.errors().toStdString();
        EXPECT_EQ(proxy_mode(), "'none'");
    }
    // The client's visible windows.
    QStringList client_windows() {
        if (!x.run("xdotool", {"search", "--onlyvisible", "--classname", "kavrivpn"})) return {};
        QStringList ids;
        for (const QString& id : x.last_output().split('\n', Qt::SkipEmptyParts)) ids << id.trimmed();
        return ids;
    }
    // A visible window of the client, not one of `besides`, whose size
    // passes `fits`, with its place on the screen; empty when there is none.
    QString client_window_sized(const std::function<bool(QSize)>& fits, QSize* size = nullptr, QPoint* place = nullptr,
                                const QStringList& besides = {}) {
        for (const QString& id : client_windows()) {
            if (besides.contains(id)) continue;
            if (!x.run("xdotool", {"getwindowgeometry", "--shell", id})) continue;
            const QString geometry = x.last_output();
            auto value = [&](const char* key) {
                return QRegularExpression(QString("%1=(-?\\d+)").arg(key)).match(geometry).captured(1).toInt();
            };
            const QSize s(value("WIDTH"), value("HEIGHT"));
            if (!fits(s)) continue;
            if (size) *size = s;
            if (place) *place = QPoint(value("X"), value("Y"));
            return id;
        }
        return {};
    }
    // The client's icon inside the notification area at the screen's bottom.
    QString tray_icon_window() {
        QString icon;
        wait_until([&] {
            QPoint place;
            icon = client_window_sized([](QSize s) { return s.width() > 0 && s.width() <= 64; }, nullptr, &place);
            return !icon.isEmpty() && place.y() >= 900;
        });
        return icon;
    }

    void terminate_and_wait(NamespacedClient& ns) {
        ASSERT_EQ(::kill(static_cast<pid_t>(ns.client_pid()), SIGTERM), 0);
        // The namespace empties only when the core and the guard ended too.
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "something the client started outlived it";
        EXPECT_EQ(ns.status(), 0) << ns.errors().toStdString();
        EXPECT_EQ(proxy_mode(), "'none'");
    }

    // Every secret of the journey: passwords, the tokens the service
    // issued, the link user ids, Google's codes and ID tokens.
    std::vector<std::pair<std::string, std::string>> secrets() const {
        std::vector<std::pair<std::string, std::string>> all = {
            {"the demo password", kavri::devservice::kDemoPassword}, {"the new password", kPassword}};
        for (const char* email : {kavri::devservice::kDemoEmail, kEmail, kGoogleEmail})
            if (const auto account = service->accounts().find_by_email(email))
                all.emplace_back(std::string("the link user id of ") + email, account->vless_id);
        for (const auto& token : service->accounts().issued_tokens()) all.emplace_back("a token", token);
        for (const auto& secret : service->google().issued_secrets())
            all.emplace_back("an OAuth code or ID token", secret);
        return all;
    }
    // No secret in anything the client wrote: its standard output and
    // error, and every file it wrote in its data folder but the session.
    void expect_no_secret_in(const QString& written) {
        QString files;
        QDirIterator it(QString::fromStdString(data_folder.string()), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith("session.pkl")) continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) files += f.readAll();
        }
        for (const auto& [what, secret] : secrets()) {
            ASSERT_FALSE(secret.empty()) << what << " is empty";
            EXPECT_FALSE(written.contains(QString::fromStdString(secret))) << "a diagnostic line carried " << what;
            EXPECT_FALSE(files.contains(QString::fromStdString(secret))) << "a file of the client carried " << what;
        }
    }
    // The session file is there and none of the tokens is readable in it.
    void expect_no_readable_token_in_the_session() {
        QFile f(QString::fromStdString((data_folder / "session.pkl").string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no session file to look into";
        const QByteArray stored = f.readAll();
        ASSERT_FALSE(stored.isEmpty());
        const auto tokens = service->accounts().issued_tokens();
        ASSERT_FALSE(tokens.empty());
        for (const auto& token : tokens)
            EXPECT_FALSE(stored.contains(QByteArray::fromStdString(token))) << "a token readable in the session file";
    }

    std::vector<kavri::Json> events() const {
        std::vector<kavri::Json> out;
        std::ifstream in(events_file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(kavri::Json::parse(line, nullptr, false));
        return out;
    }
    static std::string distinct_id_of(const kavri::Json& e) {
        if (e.contains("distinct_id") && e["distinct_id"].is_string()) return e["distinct_id"];
        if (e.contains("properties") && e["properties"].contains("distinct_id")) return e["properties"]["distinct_id"];
        return {};
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events()) names.push_back(e.is_object() ? e.value("event", "") : "<not JSON>");
        return names;
    }
    size_t events_named(const std::string& name) const {
        const auto names = event_names();
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
    std::string names_listed() const {
        std::string s;
        for (const auto& n : event_names()) s += n + " ";
        return s;
    }
    // The runs' events all reached the service's receiver, one distinct id,
    // the module's load first.
    void expect_one_run_of_events(const std::string& last, size_t times = 1) {
        ASSERT_TRUE(wait_until([&] { return events_named(last) >= times; }))
            << "no \"" << last << "\" arrived; got: " << names_listed();
        const auto all = events();
        EXPECT_EQ(all.front().value("event", ""), "backend_module_loaded") << names_listed();
        std::set<std::string> ids;
        for (const auto& e : all) ids.insert(distinct_id_of(e));
        EXPECT_EQ(ids.size(), 1u) << names_listed();
        EXPECT_FALSE(ids.count("")) << "an event without a distinct id";
    }

    std::string browser_visits() const {
        std::ifstream in(browser_log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The browser writes its log once its last hop has been answered, so
    // what that hop did on the service side can be seen before the log.
    bool browser_has_visited(const std::string& path) const {
        return wait_until([&] { return browser_visits().find(path) != std::string::npos; });
    }

    std::unique_ptr<kavri::devservice::DevService> service;
    std::filesystem::path events_file, browser_log, data_folder, browser_path;
    QString config_file;
    XDisplay x;
    QProcess tray_host;
    QString shots, readme_shots;
    int step_number = 0;
    Places at;
    QPoint update_skip_face;
    long client = 0, core = 0;
};

// Two runs of the client: the first from a fresh start to the tray's quit,
// the second from the stored session through the update screen, the
// dashboard and Google's sign-in to the tray's quit again.
TEST_F(Journey, SignUpToGoogleSignInAndQuitFromTheTray) {
    QString written;
    {
        NamespacedClient ns(environment());
        ASSERT_NO_FATAL_FAILURE(start(ns));
        ASSERT_NO_FATAL_FAILURE(screenshot("first-start"));

        // Sign up: a fresh start opens the sign-up form.
        ASSERT_NO_FATAL_FAILURE(type_into(at.signup_email, kEmail));
        ASSERT_NO_FATAL_FAILURE(type_into(at.signup_password, kPassword));
        ASSERT_NO_FATAL_FAILURE(type_into(at.signup_repeat, kPassword));
        ASSERT_NO_FATAL_FAILURE(screenshot("sign-up-filled"));
        ASSERT_NO_FATAL_FAILURE(click(at.signup_button));
        ASSERT_NO_FATAL_FAILURE(expect_servers_and_the_fastest_chosen(ns, 0));
        ASSERT_EQ(service->count("POST", "/api/app/signup/"), 1u);
        ASSERT_TRUE(service->accounts().find_by_email(kEmail)) << "the service has no such account";
        ASSERT_NO_FATAL_FAILURE(screenshot("signed-up"));

        ASSERT_NO_FATAL_FAILURE(sign_out());
        EXPECT_EQ(service->count("POST", "/api/app/logout/"), 1u);

        // Sign in again: the sign-out left the sign-in form open.
        ASSERT_NO_FATAL_FAILURE(sign_in_with(ns, kEmail, kPassword));
        ASSERT_NO_FATAL_FAILURE(click(at.servers_tab));
        ASSERT_TRUE(wait_until([&] { return close_to(pixel(at.server_row_frame), at.server_row_colour); }))
            << "the servers are not on the servers tab";
        ASSERT_NO_FATAL_FAILURE(screenshot("servers", "servers"));

        ASSERT_NO_FATAL_FAILURE(click(at.connection_tab));
        ASSERT_NO_FATAL_FAILURE(connect_by_the_power_button(ns));
        ASSERT_NO_FATAL_FAILURE(fetch_through_the_system_proxy());
        ASSERT_NO_FATAL_FAILURE(disconnect_by_the_power_button(ns));

        // Buy the 1-month plan: the service's payment page opens in the
        // browser, which pays there.
        const auto account = service->accounts().find_by_email(kEmail);
        ASSERT_FALSE(account->subscription.is_active);
        ASSERT_NO_FATAL_FAILURE(click(at.tariffs_tab));
        ASSERT_NO_FATAL_FAILURE(screenshot("plans", "plans"));
        ASSERT_NO_FATAL_FAILURE(scroll_to_the_end(at.plans_page));
        ASSERT_NO_FATAL_FAILURE(screenshot("plans-scrolled"));
        ASSERT_NO_FATAL_FAILURE(click(at.buy_one_month));
        ASSERT_TRUE(wait_until([&] { return service->accounts().find_by_email(kEmail)->subscription.is_active; }))
            << "the plan was not paid; the browser saw:\n"
            << browser_visits() << "\nCLIENT:\n" << ns.output().toStdString();
        EXPECT_TRUE(browser_has_visited("/pay/")) << browser_visits();
        EXPECT_EQ(service->accounts().find_by_email(kEmail)->subscription.days_left, 30);

        ASSERT_NO_FATAL_FAILURE(close_to_the_tray_and_quit(ns));
        EXPECT_EQ(events_named("window_closed_to_tray"), 1u) << names_listed();
        EXPECT_EQ(events_named("quit_application_clicked"), 1u) << names_listed();
        ASSERT_NO_FATAL_FAILURE(expect_no_readable_token_in_the_session());
        written += ns.output() + ns.errors();
    }
    // The client has ended, so every event of its run has arrived.
    const size_t first_run_events = events().size();
    {
        // The service names a newer version; the stored session signs in.
        service->set_latest_version(kNewerVersion);
        NamespacedClient ns(environment());
        ASSERT_NO_FATAL_FAILURE(start(ns));
        ASSERT_TRUE(wait_until([&] { return events_named("update_interface_shown") >= 1; })) << names_listed();
        ASSERT_TRUE(wait_until([&] { return close_to(pixel(update_skip_face), at.update_skip_colour); }))
            << "the update screen is not on screen";
        ASSERT_NO_FATAL_FAILURE(screenshot("update-required", "update"));
        ASSERT_NO_FATAL_FAILURE(click(at.update_skip_button));
        ASSERT_TRUE(ns.wait_for_line("Update skipped - showing main interface for logged in user", kBoundMs))
            << ns.output().toStdString();

        // The start's user information carries the paid plan: the
        // dashboard's notice is framed in green.
        ASSERT_NO_FATAL_FAILURE(click(at.dashboard_tab));
        ASSERT_TRUE(wait_until([&] {
            const QRgb frame = pixel(at.notice_frame);
            return qGreen(frame) > 200 && qRed(frame) < 60;
        })) << "the dashboard does not show the plan active";
        ASSERT_NO_FATAL_FAILURE(screenshot("dashboard-active", "dashboard"));

        // Google's sign-in, through the consent page in the browser.
        ASSERT_NO_FATAL_FAILURE(sign_out());
        const int before = choices(ns);
        ASSERT_NO_FATAL_FAILURE(click(at.login_google_button));
        ASSERT_NO_FATAL_FAILURE(expect_servers_and_the_fastest_chosen(ns, before));
        EXPECT_EQ(service->count("POST", "/api/google-signin/"), 1u);
        EXPECT_TRUE(service->accounts().find_by_email(kGoogleEmail)) << "not signed in with the Google account";
        EXPECT_TRUE(browser_has_visited("/google/auth")) << browser_visits();
        ASSERT_NO_FATAL_FAILURE(screenshot("google-signed-in"));

        ASSERT_NO_FATAL_FAILURE(close_to_the_tray_and_quit(ns));
        ASSERT_NO_FATAL_FAILURE(expect_no_readable_token_in_the_session());
        written += ns.output() + ns.errors();
    }
    expect_no_secret_in(written);
    // Each run's quit from the tray records "app_exit" twice (its cleanup,
    // then the exit hook's).
    expect_one_run_of_events("app_exit", 4);
    const auto all = events();
    ASSERT_GT(all.size(), first_run_events);
    EXPECT_EQ(all[first_run_events].value("event", ""), "backend_module_loaded")
        << "the second run began with another event: " << names_listed();
}

TEST_F(Journey, TerminatedWhileConnectedShutsDownInOrder) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_demo_account(ns));
    ASSERT_NO_FATAL_FAILURE(connect_by_the_power_button(ns));

    ASSERT_NO_FATAL_FAILURE(terminate_and_wait(ns));
    expect_no_secret_in(ns.output() + ns.errors());
    // The signal's own run of the cleanup, then the exit hooks' (the proxy
    // switched off again, and the cleanup's "app_exit" again).
    expect_one_run_of_events("app_exit", 2);
    std::vector<std::string> shutdown;
    for (const auto& e : events()) {
        const std::string name = e.value("event", "");
        if (name == "signal_received") {
            EXPECT_EQ(e["properties"]["signal"], SIGTERM);
        }
        if (name == "signal_received" || name == "forced_proxy_disable" || name == "vpn_stopped" || name == "app_exit")
            shutdown.push_back(name);
    }
    EXPECT_EQ(shutdown, (std::vector<std::string>{"signal_received", "forced_proxy_disable", "vpn_stopped", "app_exit",
                                                  "forced_proxy_disable", "app_exit"}))
        << names_listed();
}

TEST_F(Journey, KilledWhileConnectedTheGuardSwitchesTheProxyOff) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_demo_account(ns));
    ASSERT_NO_FATAL_FAILURE(connect_by_the_power_button(ns));
    ASSERT_NO_FATAL_FAILURE(fetch_through_the_system_proxy());

    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
    // The namespace empties only when the guard and the core ended too.
    ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "a guard or a core outlived the client";
    EXPECT_EQ(ns.status(), 128 + SIGKILL);
    EXPECT_EQ(proxy_mode(), "'none'") << "the guard left the proxy on";
    ASSERT_NO_FATAL_FAILURE(screenshot("after-the-kill"));
    expect_no_secret_in(ns.output() + ns.errors());
}

// Opens of one file by anyone, through inotify.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    int opens() {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return n;
    }

private:
    int fd_;
    int watch_ = -1;
};

// The service's error text is shown as it stands: a sign-in refused with
// markup (a heading, a local image, links to a file and a page) shows the
// tags, reads no image and opens nothing wherever the dialog is clicked.
// Then Google sign-in with port 9089 held by another program says so at
// once, and sends no browser to the consent page.
TEST_F(Journey, MarkupInAnErrorAndABusyGooglePortOpenNothing) {
    const std::string probe = (kavri::test::test_root() / "probe.png").string();
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(probe)));
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.watching());
    const std::string markup = "<h1>Сбой</h1><img src=\"" + probe + "\" width=64 height=64><a href=\"file:///etc/passwd\">"
                               "подробнее</a> <a href=\"http://127.0.0.1:9/x\">ещё</a>";
    service->respond_next("/api/app/login/", 200, kavri::to_text(kavri::Json{{"error", markup}}, kavri::NonAscii::Escaped));

    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(start(ns));
    ASSERT_NO_FATAL_FAILURE(click(at.login_tab));
    ASSERT_NO_FATAL_FAILURE(type_into(at.login_email, QString::fromLatin1(kavri::devservice::kDemoEmail)));
    ASSERT_NO_FATAL_FAILURE(type_into(at.login_password, QString::fromLatin1(kavri::devservice::kDemoPassword)));
    ASSERT_NO_FATAL_FAILURE(click(at.login_button));
    ASSERT_TRUE(x.wait_for_window(QStringLiteral("Ошибка"), kBoundMs)) << x.last_error() << ns.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(screenshot("markup-error-dialog"));

    // Clicks every 12 pixels across the dialog left of its button (the text
    // and below it), as one run.
    const QString dialog = x.window_id(QStringLiteral("Ошибка"));
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(x.run("xdotool", {"getwindowgeometry", "--shell", dialog})) << x.last_error();
    const QRegularExpressionMatch w = QRegularExpression("WIDTH=(\\d+)").match(x.last_output());
    const QRegularExpressionMatch h = QRegularExpression("HEIGHT=(\\d+)").match(x.last_output());
    ASSERT_TRUE(w.hasMatch() && h.hasMatch()) << x.last_output().toStdString();
    QStringList clicks;
    for (int y = 6; y < h.captured(1).toInt() - 6; y += 12) {
        for (int left = 50; left < w.captured(1).toInt() - 130; left += 12) {
            clicks << "mousemove" << "--window" << dialog << QString::number(left) << QString::number(y) << "click" << "1";
        }
    }
    ASSERT_FALSE(clicks.isEmpty());
    ASSERT_TRUE(x.run("xdotool", clicks, kBoundMs)) << x.last_error();
    QThread::msleep(500);
    ASSERT_EQ(x.window_id(QStringLiteral("Ошибка")), dialog) << "a click closed the dialog";
    EXPECT_EQ(watch.opens(), 0) << "the client read the image the service's text names";
    EXPECT_EQ(browser_visits(), "") << "a link of the service's text was opened";
    // Closed by its button (a key would reach the form behind it as well).
    ASSERT_TRUE(x.run("xdotool", {"mousemove", "--window", dialog, QString::number(w.captured(1).toInt() - 50),
                                  QString::number(h.captured(1).toInt() - 30), "click", "1"}))
        << x.last_error();

    // Google, with the port held: the dialog says why at once; no browser.
    kavri::platform::LoopbackListener other_program(9089);
    ASSERT_TRUE(wait_until([&] { return x.window_id(QStringLiteral("Ошибка")).isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(click(at.login_google_button));
    ASSERT_TRUE(x.wait_for_window(QStringLiteral("Ошибка"), kBoundMs)) << x.last_error() << ns.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(screenshot("google-port-taken-dialog"));
    EXPECT_TRUE(ns.wait_for_line(QStringLiteral("Server error: "), kBoundMs)) << ns.output().toStdString();
    const std::string port_taken = "Не удалось начать авторизацию Google: порт 9089 занят другой программой";
    ASSERT_TRUE(wait_until([&] {
        for (const auto& e : events())
            if (e.value("event", "") == "error_message_shown" && e["properties"].value("message", "") == port_taken)
                return true;
        return false;
    })) << names_listed();
    EXPECT_EQ(browser_visits(), "") << "the browser was sent to the consent page";
    EXPECT_EQ(events_named("google_auth_timeout"), 0u);
    ASSERT_TRUE(x.key("Return")) << x.last_error();
}

}  // namespace
