// The staged client binary, the one the run command starts, driven the way a
// person would: on an X server of its own, with pointer clicks and typed keys
// sent through the X server (xdotool over XTEST) at the widgets' places in
// the fixed 1400x800 window. It runs in a PID namespace of its own (its sweep
// can only end its own cores) and, through the test's network namespace,
// talks only to devservice, devcore and a page server on loopback; the
// system proxy is read back with `gsettings` from the keyfile backend.
// Every step leaves a screenshot in build/test/tests/e2e/output/<test>/.
#include "accounts.h"
#include "common/json.h"
#include "dev_service.h"
#include "kavrivpn/account/session_store.h"
#include "support/find_widget.h"
#include "support/gsettings_readback.h"
#include "support/namespaced_client.h"
#include "support/process_watch.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/test_window.h"
#include "support/x_display.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QRegularExpression>

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

using kavri::testing::child_named;
using kavri::testing::NamespacedClient;
using kavri::testing::XDisplay;
using kavri::testing::named;
using kavri::testing::state_of;

namespace {

const char* const kKey = "phc_journeytestkeyjourneytestkeyjourneytest";
const char* const kWindowTitle = "KAVRI VPN Client";
// Generous: what is asserted is that each step comes at all on a loaded
// two-core machine running a sanitizer build, not how fast.
constexpr int kBoundMs = 90000;

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

bool wait_until(const std::function<bool()>& done) { return kavri::testing::wait_until(done, kBoundMs); }

QPoint centre_in_window(QWidget& window, const char* name) {
    auto* w = named<QWidget>(window, name);
    if (!w || !w->isVisible()) return {};
    return w->mapTo(&window, w->rect().center());
}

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

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client's sweep (unshare refused)";
        ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        shots = QString(KAVRIVPN_TEST_BINARY_DIR "/tests/e2e/output/%1").arg(info->name());
        QDir(shots).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shots));

        events_file = kavri::test::test_root() / "posthog-events.jsonl";
        kavri::devservice::DevService::Options options;
        options.posthog_events_file = events_file;
        service = std::make_unique<kavri::devservice::DevService>(options);
        service->start();
        const auto demo = service->accounts().find_by_email(kavri::devservice::kDemoEmail);
        ASSERT_TRUE(demo);
        link_user_id = demo->vless_id;
        ASSERT_FALSE(link_user_id.empty());

        ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
        ASSERT_NO_FATAL_FAILURE(locate_widgets());
    }
    // Where the widgets sit: the same window built here from the same code
    // at its default size, once signed out and once with a stored session.
    // The folder is emptied afterwards, so the client starts signed out.
    void locate_widgets() {
        const auto folder = kavri::test::test_root() / "appdata" / "KAVRIVPN";
        kavri::testing::ScopedWorkingDirectory dir(KAVRIVPN_TEST_STAGE_DIR);
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            // A fresh start opens the sign-up tab; the sign-in tab is next to it.
            auto* tabs = named<QTabWidget>(window, "tabs");
            ASSERT_TRUE(tabs);
            const int login = tabs->indexOf(named<QWidget>(window, "login_tab"));
            ASSERT_GE(login, 0);
            QTabBar* bar = tabs->tabBar();
            login_tab = bar->mapTo(&window, bar->tabRect(login).center());
            tabs->setCurrentIndex(login);
            QApplication::processEvents();
            email_field = centre_in_window(window, "login_email_input");
            password_field = centre_in_window(window, "login_password_input");
            login_button = centre_in_window(window, "login_button");
            ASSERT_FALSE(email_field.isNull() || password_field.isNull() || login_button.isNull())
                << "a fresh start shows no sign-in form: " << email_field.x() << "," << email_field.y() << " "
                << password_field.x() << "," << password_field.y() << " " << login_button.x() << "," << login_button.y();
        }
        std::filesystem::create_directories(folder);
        const auto demo = service->accounts().find_by_email(kavri::devservice::kDemoEmail);
        kavri::account::SessionStore(folder / "session.pkl", folder)
            .save({service->accounts().issue_token(demo->email), kavri::devservice::AccountStore::user_json(*demo), true});
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            power_button = centre_in_window(window, "circular_power_button");
            ASSERT_FALSE(power_button.isNull()) << "not signed in from the stored session";
        }
        std::filesystem::remove_all(folder);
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
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", x.name());
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("KAVRIVPN_BASE_URL", QString::fromStdString(service->base_url()));
        env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(service->base_url() + "/posthog"));
        env.insert("KAVRIVPN_POSTHOG_KEY", kKey);
        env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    // A real click (XTEST) at a place in the client's window.
    void click(QPoint at) { ASSERT_TRUE(x.click(kWindowTitle, at)) << x.last_error(); }
    // Clicks into a field, then types into whatever holds the focus.
    void type_into(QPoint field, const QString& text) {
        ASSERT_NO_FATAL_FAILURE(click(field));
        ASSERT_TRUE(x.type(text)) << x.last_error();
    }
    void screenshot(const QString& step) { ASSERT_TRUE(x.screenshot(shots + "/" + step + ".png")) << x.last_error(); }

    void sign_in_with_the_demo_account(NamespacedClient& ns) {
        ASSERT_TRUE(ns.start());
        ASSERT_TRUE(x.wait_for_window(kWindowTitle, kBoundMs)) << x.last_error();
        ASSERT_NO_FATAL_FAILURE(screenshot("01-first-start"));
        ASSERT_NO_FATAL_FAILURE(click(login_tab));
        ASSERT_NO_FATAL_FAILURE(screenshot("02-sign-in-form"));
        ASSERT_NO_FATAL_FAILURE(type_into(email_field, kavri::devservice::kDemoEmail));
        ASSERT_NO_FATAL_FAILURE(type_into(password_field, kavri::devservice::kDemoPassword));
        ASSERT_NO_FATAL_FAILURE(screenshot("03-sign-in-filled"));
        ASSERT_NO_FATAL_FAILURE(click(login_button));
        // The servers arrive and the fastest is chosen by itself.
        ASSERT_TRUE(ns.wait_for_line("Selected server: ", kBoundMs)) << ns.output().toStdString();
        ASSERT_EQ(service->count("POST", "/api/app/login/"), 1u) << "the sign-in did not reach the service";
        ASSERT_NO_FATAL_FAILURE(screenshot("04-signed-in-server-chosen"));
    }

    void connect_by_the_power_button(NamespacedClient& ns) {
        ASSERT_EQ(proxy_mode(), "'none'");
        ASSERT_NO_FATAL_FAILURE(click(power_button));
        ASSERT_TRUE(ns.wait_for_line("System proxy set to 127.0.0.1:", kBoundMs)) << ns.output().toStdString();
        client = ns.client_pid();
        ASSERT_TRUE(wait_until([&] { return child_named(client, "xray") != 0; })) << "connected without a core";
        core = child_named(client, "xray");
        ASSERT_EQ(proxy_mode(), "'manual'");
        ASSERT_NO_FATAL_FAILURE(screenshot("05-connected"));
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

    void terminate_and_wait(NamespacedClient& ns) {
        ASSERT_EQ(::kill(static_cast<pid_t>(ns.client_pid()), SIGTERM), 0);
        // The namespace empties only when the core and the guard ended too.
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "something the client started outlived it";
        EXPECT_EQ(ns.status(), 0) << ns.errors().toStdString();
        EXPECT_EQ(proxy_mode(), "'none'");
    }

    // No secret of the journey in anything the client wrote.
    void expect_no_secret_in(NamespacedClient& ns) {
        const QString written = ns.output() + ns.errors();
        std::vector<std::pair<std::string, std::string>> secrets = {
            {"the password", kavri::devservice::kDemoPassword}, {"the link user id", link_user_id}};
        for (const auto& token : service->accounts().issued_tokens()) secrets.emplace_back("a token", token);
        ASSERT_GE(secrets.size(), 4u) << "the client's sign-in got no token";
        for (const auto& [what, secret] : secrets)
            EXPECT_FALSE(written.contains(QString::fromStdString(secret))) << "a diagnostic line carried " << what;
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
    std::string names_listed() const {
        std::string s;
        for (const auto& n : event_names()) s += n + " ";
        return s;
    }
    // The run's events all reached the service's receiver, one distinct id,
    // the module's load first.
    void expect_one_run_of_events(const std::string& last) {
        ASSERT_TRUE(wait_until([&] {
            const auto names = event_names();
            return std::find(names.begin(), names.end(), last) != names.end();
        })) << "no \"" << last << "\" arrived; got: " << names_listed();
        const auto all = events();
        EXPECT_EQ(all.front().value("event", ""), "backend_module_loaded") << names_listed();
        std::set<std::string> ids;
        for (const auto& e : all) ids.insert(distinct_id_of(e));
        EXPECT_EQ(ids.size(), 1u) << names_listed();
        EXPECT_FALSE(ids.count("")) << "an event without a distinct id";
    }

    std::unique_ptr<kavri::devservice::DevService> service;
    std::filesystem::path events_file;
    std::string link_user_id;
    XDisplay x;
    QString shots;
    QPoint login_tab, email_field, password_field, login_button, power_button;
    long client = 0, core = 0;
};

TEST_F(Journey, SignInConnectFetchDisconnectQuit) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_demo_account(ns));
    ASSERT_NO_FATAL_FAILURE(connect_by_the_power_button(ns));
    ASSERT_NO_FATAL_FAILURE(fetch_through_the_system_proxy());

    ASSERT_NO_FATAL_FAILURE(click(power_button));
    ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kBoundMs)) << ns.output().toStdString();
    // Ended: the client reaps its cores only when it exits, so an ended
    // core may stay a zombie until then.
    ASSERT_TRUE(wait_until([&] { return state_of(core) == 0 || state_of(core) == 'Z'; }))
        << "the core outlived the disconnect, state " << state_of(core);
    EXPECT_EQ(proxy_mode(), "'none'");
    ASSERT_NO_FATAL_FAILURE(screenshot("06-disconnected"));

    ASSERT_NO_FATAL_FAILURE(terminate_and_wait(ns));
    expect_no_secret_in(ns);
    expect_one_run_of_events("app_exit");
}

TEST_F(Journey, TerminatedWhileConnectedShutsDownInOrder) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(sign_in_with_the_demo_account(ns));
    ASSERT_NO_FATAL_FAILURE(connect_by_the_power_button(ns));

    ASSERT_NO_FATAL_FAILURE(terminate_and_wait(ns));
    expect_no_secret_in(ns);
    expect_one_run_of_events("app_exit");
    const auto names = event_names();
    std::vector<std::string> shutdown;
    for (const auto& n : names)
        if (n == "signal_received" || n == "forced_proxy_disable" || n == "vpn_stopped" || n == "app_exit")
            shutdown.push_back(n);
    // The signal's path first, in this order; the exit hooks' own events
    // (which repeat the proxy switch-off and the exit) come after it.
    ASSERT_GE(shutdown.size(), 4u) << names_listed();
    shutdown.resize(4);
    EXPECT_EQ(shutdown, (std::vector<std::string>{"signal_received", "forced_proxy_disable", "vpn_stopped", "app_exit"}))
        << names_listed();
}

}  // namespace
