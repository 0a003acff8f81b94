// The Windows client as a Windows user gets it: installed by its installer
// (silently) into a fresh Wine prefix whose user is named "Иван", started
// from the install folder on an X server of the test's own, and driven with
// pointer clicks and typed keys sent through the X server (xdotool over
// XTEST) at the widgets' places in its fixed 1400x800 window, against
// devservice on loopback; the system proxy it switches is read back with
// Wine's own `reg query`, as another program reads it. Every step that
// breaks fails the test; every step leaves a picture in
// output/<test>/, and the pictures of each tab also go to
// $KAVRI_WINDOWS_SHOTS when that is set (scripts/screenshots.sh).
#include "dev_service.h"
#include "support/find_widget.h"
#include "support/process_watch.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/test_window.h"
#include "support/x_display.h"

#include "account/session_store.h"
#include "accounts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using kavri::testing::named;
using kavri::testing::XDisplay;
namespace fs = std::filesystem;

namespace {

const char* const kWindowTitle = "KAVRI VPN Client";
const char* const kKey = "phc_windowsjourneykeywindowsjourneykeyxx";
const char* const kEmail = "ivan.windows@kavrivpn.local";
const char* const kPassword = "windows-pass-27182818";
const char* const kNewerVersion = "9.9.9";
const char* const kUser = "Иван";
const char* const kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The proxy server the user had before the client, switched off.
const char* const kUsersServer = "127.0.0.1:3128";
// Generous: a Wine start of a Qt program on a loaded two-core machine may
// take long; what is asserted is that each step comes at all.
constexpr int kBoundMs = 180000;

bool wait_until(const std::function<bool()>& done, int bound_ms = kBoundMs) {
    return kavri::testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        bound_ms, 50);
}

// A page to fetch through the proxy: answers every GET on loopback.
class PageServer {
public:
    static constexpr const char* kBody = "a page through the installed client's proxy";
    PageServer() {
        server_.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Where the widgets a user presses sit in the window, and what some of them
// look like when they are on screen.
struct Places {
    QPoint signup_email, signup_password, signup_repeat, signup_button;
    QPoint signup_tab, login_tab;
    QPoint connection_tab, servers_tab, tariffs_tab, dashboard_tab;
    QPoint power_button, update_skip_button;
    // A point of each tab in the bar away from its text: the tab shown is
    // drawn lighter than the others.
    std::map<std::string, QPoint> tab_faces;
    // A point of the update screen's skip button away from its text: red.
    QPoint update_skip_face;
};

QPoint centre_in_window(QWidget& window, const char* name) {
    auto* w = named<QWidget>(window, name);
    if (!w || !w->isVisible()) return {};
    return w->mapTo(&window, w->rect().center());
}

QPoint tab_in_bar(QWidget& window, const char* page) {
    auto* tabs = named<QTabWidget>(window, "tabs");
    if (!tabs) return {};
    const int index = kavri::testing::tab_index_of(window, page);
    if (index < 0 || !tabs->isTabVisible(index)) return {};
    QTabBar* bar = tabs->tabBar();
    return bar->mapTo(&window, bar->tabRect(index).center());
}

// A point of the tab's place in the bar near its left edge, off its text.
QPoint tab_face(QWidget& window, const char* page) {
    auto* tabs = named<QTabWidget>(window, "tabs");
    const int index = kavri::testing::tab_index_of(window, page);
    if (!tabs || index < 0 || !tabs->isTabVisible(index)) return {};
    QTabBar* bar = tabs->tabBar();
    const QRect rect = bar->tabRect(index);
    return bar->mapTo(&window, QPoint(rect.left() + 6, rect.center().y()));
}

// Notes where the tabs of `pages` are.
void note_tab_faces(QWidget& window, std::initializer_list<const char*> pages, Places& at) {
    for (const char* page : pages) at.tab_faces[page] = tab_face(window, page);
}

int lightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

QWidget* visible_named(QWidget& root, const char* name) {
    for (QWidget* w : root.findChildren<QWidget*>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// The Unix processes of the Wine prefix running the Windows program `name`.
std::vector<long> windows_processes(const fs::path& prefix, const std::string& name) {
    std::vector<long> found;
    const std::string marker = "WINEPREFIX=" + prefix.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string command(std::istreambuf_iterator<char>(cmdline), {});
        std::string lower = command;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find(name) == std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string env(std::istreambuf_iterator<char>(environ), {});
        if (env.find(marker + '\0') == std::string::npos) continue;
        found.push_back(std::stol(id));
    }
    return found;
}

// `text` as the UTF-16 (little-endian) bytes a shortcut file holds it in.
QByteArray utf16_bytes(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

class InstalledJourney : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        shots = QString(KAVRI_WINDOWS_E2E_OUTPUT_DIR "/%1").arg(info->name());
        QDir(shots).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shots));
        tab_shots = qEnvironmentVariable("KAVRI_WINDOWS_SHOTS");
        if (!tab_shots.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(tab_shots));
        }
        ASSERT_TRUE(fs::exists(KAVRI_WINDOWS_INSTALLER))
            << KAVRI_WINDOWS_INSTALLER << " was not made (is Debian's nsis installed? scripts/install-deps.sh)";

        root = kavri::test::test_root();
        events_file = root / "posthog-events.jsonl";
        kavri::devservice::DevService::Options options;
        options.posthog_events_file = events_file;
        service = std::make_unique<kavri::devservice::DevService>(options);
        service->start();
        ASSERT_NO_FATAL_FAILURE(locate_widgets());

        ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
        wine_dir = KAVRI_WINDOWS_E2E_WINE_DIR;
        prefix = wine_dir / "prefix";
        profile = prefix / "drive_c" / "users" / kUser;
        install = profile / "AppData" / "Local" / "Programs" / "KAVRI VPN";
        client_folder = install / "app" / "client";
        data_folder = profile / "AppData" / "Roaming" / "KAVRIVPN";
        ASSERT_EQ(session({"start"}), 0) << "the Wine session did not start: " << session_output;
    }

    void TearDown() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(10000);
        }
        session({"stop"});
        if (service) service->stop();
    }

    // Where the widgets sit: the same window built here from the same code
    // at its default size, signed out, signed in with a stored session, and
    // showing the update screen.
    void locate_widgets() {
        kavri::testing::ScopedWorkingDirectory dir(KAVRIVPN_TEST_STAGE_DIR);
        auto bundle = [&] {
            kavri::testing::TestCollaborators collaborators;
            auto b = collaborators.bundle();
            b.settings.base_url = service->base_url();
            b.engine.proxy_record.clear();
            return b;
        };
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            at.signup_email = centre_in_window(window, "signup_email_input");
            at.signup_password = centre_in_window(window, "signup_password_input");
            at.signup_repeat = centre_in_window(window, "signup_password_repeat_input");
            at.signup_button = centre_in_window(window, "signup_button");
            at.signup_tab = tab_in_bar(window, "signup_tab");
            at.login_tab = tab_in_bar(window, "login_tab");
            note_tab_faces(window, {"signup_tab", "login_tab"}, at);
        }
        const fs::path data = kavri::test::test_root() / "appdata" / "KAVRIVPN";
        fs::create_directories(data);
        const auto demo = service->accounts().find_by_email(kavri::devservice::kDemoEmail);
        ASSERT_TRUE(demo);
        kavri::account::SessionStore(data / "session.pkl", data)
            .save({service->accounts().issue_token(demo->email), kavri::devservice::AccountStore::user_json(*demo), true});
        {
            VPNClient window(bundle());
            window.show();
            QApplication::processEvents();
            at.connection_tab = tab_in_bar(window, "connection_tab");
            at.servers_tab = tab_in_bar(window, "servers_tab");
            at.tariffs_tab = tab_in_bar(window, "tariffs_tab");
            at.dashboard_tab = tab_in_bar(window, "dashboard_tab");
            note_tab_faces(window, {"connection_tab", "servers_tab", "tariffs_tab", "dashboard_tab"}, at);
            auto* tabs = named<QTabWidget>(window, "tabs");
            ASSERT_TRUE(tabs);
            tabs->setCurrentIndex(kavri::testing::tab_index_of(window, "connection_tab"));
            QApplication::processEvents();
            at.power_button = centre_in_window(window, "circular_power_button");
        }
        {
            service->set_latest_version(kNewerVersion);
            auto b = bundle();
            b.update_timing.start_delay = std::chrono::milliseconds(0);
            VPNClient window(std::move(b));
            window.show();
            ASSERT_TRUE(wait_until([&] { return visible_named(window, "update_skip_button"); }, 60000))
                << "the update screen did not come";
            QWidget* skip = visible_named(window, "update_skip_button");
            at.update_skip_button = skip->mapTo(&window, skip->rect().center());
            at.update_skip_face = skip->mapTo(&window, QPoint(12, skip->height() / 2));
            service->set_latest_version(std::nullopt);
        }
        fs::remove_all(data);
        for (const auto& [name, place] : std::vector<std::pair<const char*, QPoint>>{
                 {"signup_email_input", at.signup_email},
                 {"signup_password_input", at.signup_password},
                 {"signup_password_repeat_input", at.signup_repeat},
                 {"signup_button", at.signup_button},
                 {"the sign-up tab", at.signup_tab},
                 {"the sign-in tab", at.login_tab},
                 {"the connection tab", at.connection_tab},
                 {"the servers tab", at.servers_tab},
                 {"the plans tab", at.tariffs_tab},
                 {"the dashboard tab", at.dashboard_tab},
                 {"circular_power_button", at.power_button},
                 {"update_skip_button", at.update_skip_button}})
            ASSERT_FALSE(place.isNull()) << name << " is not on screen where a user would look for it";
    }

    QProcessEnvironment wine_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KAVRI_WINE_DISPLAY", x.name());
        // What the client reads comes from the install only.
        for (const char* name : {"KAVRIVPN_CONFIG", "KAVRIVPN_BASE_URL", "KAVRIVPN_POSTHOG_KEY", "KAVRIVPN_POSTHOG_HOST",
                                 "APPDATA", "QT_QPA_PLATFORM"})
            env.remove(name);
        return env;
    }

    // Runs the session script to its end; its exit status (-1: it hung).
    int session(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(wine_environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all{KAVRI_WINE_SESSION, args.first(), QString::fromStdString(wine_dir.string())};
        all += args.mid(1);
        p.start("bash", all);
        if (!p.waitForFinished(kBoundMs)) {
            p.kill();
            p.waitForFinished(5000);
            session_output = "(did not end)";
            return -1;
        }
        session_output = QString::fromUtf8(p.readAll()).toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // A Windows program run in the session to its end.
    int wine(const QStringList& program_and_args) { return session(QStringList{"run"} + program_and_args); }

    // A value of the user's Internet settings as `reg query` prints it: the
    // text after its type ("0x1", "127.0.0.1:8080"); empty when absent.
    std::string internet_setting(const char* name) {
        if (wine({"reg", "query", kInternetSettings, "/v", name}) != 0) return {};
        const QRegularExpression row(QString("%1\\s+REG_\\w+\\s+(\\S*)").arg(name));
        return row.match(QString::fromStdString(session_output)).captured(1).toStdString();
    }

    void install_silently() {
        ASSERT_EQ(wine({KAVRI_WINDOWS_INSTALLER, "/S"}), 0) << session_output;
        ASSERT_TRUE(fs::exists(client_folder / "kavrivpn.exe")) << "nothing installed at " << client_folder;
        for (const char* file : {"kavrivpn-guard.exe", "kavrivpn-proxy-off.exe", "kavrivpn-http.dll", "Qt5Core.dll",
                                 "platforms/qwindows.dll", "version.txt", "logo.png"})
            EXPECT_TRUE(fs::exists(client_folder / file)) << file << " was not installed";
        EXPECT_TRUE(fs::exists(install / "core" / "win" / "xray.exe"));
        EXPECT_TRUE(fs::exists(install / "uninstall.exe"));
        // "Apps & features" lists it, with its uninstaller.
        ASSERT_EQ(wine({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KAVRIVPN"}), 0)
            << session_output;
        for (const char* value : {"DisplayName", "DisplayVersion", "UninstallString", "QuietUninstallString",
                                  "InstallLocation"})
            EXPECT_NE(session_output.find(value), std::string::npos) << value << " missing:\n" << session_output;
        // The shortcuts start the client in its own folder.
        const QString working = QString("C:\\users\\%1\\AppData\\Local\\Programs\\KAVRI VPN\\app\\client").arg(kUser);
        for (const fs::path& shortcut :
             {profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "KAVRI VPN" /
                  "KAVRI VPN.lnk",
              profile / "Desktop" / "KAVRI VPN.lnk"}) {
            QFile lnk(QString::fromStdString(shortcut.string()));
            ASSERT_TRUE(lnk.open(QIODevice::ReadOnly)) << "no shortcut " << shortcut;
            EXPECT_TRUE(lnk.readAll().contains(utf16_bytes(working))) << shortcut << " starts elsewhere than " << working.toStdString();
        }
    }

    // The settings a user puts beside the client: the stand-in service.
    void configure() {
        const std::string base = service->base_url();
        std::ofstream ini(client_folder / "kavrivpn.ini");
        ini << "[service]\nbase_url = " << base << "\n[posthog]\nkey = " << kKey << "\nhost = " << base
            << "/posthog\n[flags]\nservice_url = " << base << "\n";
        ASSERT_TRUE(ini.good());
    }

    void start_client() {
        client_lines.clear();
        client.setProcessEnvironment(wine_environment());
        client.setWorkingDirectory(QString::fromStdString(client_folder.string()));
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start("bash", {KAVRI_WINE_SESSION, "run", QString::fromStdString(wine_dir.string()),
                              QString::fromStdString((client_folder / "kavrivpn.exe").string())});
        ASSERT_TRUE(client.waitForStarted(10000));
        ASSERT_TRUE(x.wait_for_window(kWindowTitle, kBoundMs))
            << "no window titled \"" << kWindowTitle << "\"; the client said:\n" << output().toStdString();
    }
    // The client's end (its event may have come while another wait ran).
    bool client_ends() { return client.state() == QProcess::NotRunning || client.waitForFinished(kBoundMs); }
    const QString& output() {
        client_lines += QString::fromUtf8(client.readAll());
        return client_lines;
    }
    bool said(const QString& line, int times = 1) {
        return wait_until([&] { return output().count(line) >= times; });
    }

    void click(QPoint place) { ASSERT_TRUE(x.click(kWindowTitle, place)) << x.last_error(); }
    void type_into(QPoint field, const QString& text) {
        ASSERT_NO_FATAL_FAILURE(click(field));
        ASSERT_TRUE(x.type(text)) << x.last_error();
    }
    // The screen for the step's record; `tab` also keeps the window alone.
    void screenshot(const QString& step, const QString& tab = {}) {
        ASSERT_TRUE(x.screenshot(shots + "/" + QString::number(++step_number).rightJustified(2, '0') + "-" + step +
                                 ".png"))
            << x.last_error();
        if (tab.isEmpty()) return;
        ASSERT_TRUE(x.screenshot_window(kWindowTitle, shots + "/" + tab + ".png")) << x.last_error();
        if (!tab_shots.isEmpty()) {
            QFile::remove(tab_shots + "/" + tab + ".png");
            ASSERT_TRUE(QFile::copy(shots + "/" + tab + ".png", tab_shots + "/" + tab + ".png"));
        }
    }
    // The client's window as the X server has it.
    QImage window_picture() {
        const QString file = shots + "/probe.png";
        if (!x.screenshot_window(kWindowTitle, file)) return {};
        const QImage image(file);
        QFile::remove(file);
        return image;
    }
    // Whether the tab of `page` is drawn as the one shown: lighter than
    // every other tab of its bar (the guest's two, or the signed-in four).
    bool tab_shown(const std::string& page) {
        auto guests = [](const std::string& p) { return p == "signup_tab" || p == "login_tab"; };
        const QImage image = window_picture();
        const QPoint face = at.tab_faces.at(page);
        if (!image.valid(face)) return false;
        const int mine = lightness(image.pixel(face));
        for (const auto& [other, place] : at.tab_faces) {
            if (other == page || guests(other) != guests(page)) continue;
            if (!image.valid(place) || lightness(image.pixel(place)) + 12 > mine) return false;
        }
        return true;
    }
    // Presses the tab of `page` and waits until the window shows it.
    void show_tab(QPoint tab, const char* page, const QString& name) {
        ASSERT_NO_FATAL_FAILURE(click(tab));
        ASSERT_TRUE(wait_until([&] { return tab_shown(page); })) << "the window does not show " << page;
        ASSERT_NO_FATAL_FAILURE(screenshot(name + "-tab", name));
    }
    bool update_screen_shown() {
        const QImage image = window_picture();
        if (!image.valid(at.update_skip_face)) return false;
        const QRgb c = image.pixel(at.update_skip_face);
        return qRed(c) > qGreen(c) + 12 && qRed(c) > qBlue(c) + 12;
    }

    // Connects by the power button; the port the client says it set.
    int connect() {
        const int before = output().count("System proxy set to 127.0.0.1:");
        click(at.power_button);
        if (!said("System proxy set to 127.0.0.1:", before + 1)) {
            ADD_FAILURE() << "not connected:\n" << output().toStdString();
            return 0;
        }
        QRegularExpressionMatch last;
        auto it = QRegularExpression("System proxy set to 127\\.0\\.0\\.1:(\\d+)").globalMatch(output());
        while (it.hasNext()) last = it.next();
        return last.captured(1).toInt();
    }
    // The registry says the proxy is on at `port`, the core and the guard run.
    void expect_proxy_on_at(int port) {
        EXPECT_EQ(internet_setting("ProxyEnable"), "0x1");
        EXPECT_EQ(internet_setting("ProxyServer"), "127.0.0.1:" + std::to_string(port));
        EXPECT_TRUE(wait_until([&] { return !windows_processes(prefix, "xray.exe").empty(); })) << "no core runs";
        EXPECT_TRUE(wait_until([&] { return !windows_processes(prefix, "kavrivpn-guard.exe").empty(); }))
            << "no guard runs";
    }
    // The core gone and the user's own settings back: the proxy off, the
    // server the user had.
    void expect_proxy_off_and_no_core() {
        EXPECT_TRUE(wait_until([&] { return windows_processes(prefix, "xray.exe").empty(); }))
            << "the core outlived the connection";
        EXPECT_TRUE(wait_until([&] { return internet_setting("ProxyEnable") == "0x0"; }))
            << "ProxyEnable is " << internet_setting("ProxyEnable");
        EXPECT_EQ(internet_setting("ProxyServer"), kUsersServer);
    }

    void fetch_through(int port) {
        PageServer page;
        httplib::Client through(std::string("127.0.0.1"), page.port());
        through.set_proxy("127.0.0.1", port);
        through.set_read_timeout(60, 0);
        const auto reply = through.Get("/page");
        ASSERT_TRUE(reply) << "nothing came back through 127.0.0.1:" << port;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, PageServer::kBody);
    }

    std::unique_ptr<kavri::devservice::DevService> service;
    XDisplay x;
    Places at;
    fs::path root, events_file, wine_dir, prefix, profile, install, client_folder, data_folder;
    std::string session_output;
    QProcess client;
    QString client_lines;
    QString shots, tab_shots;
    int step_number = 0;
};

TEST_F(InstalledJourney, InstallSignUpConnectSurviveAKillAndUninstall) {
    ASSERT_NO_FATAL_FAILURE(install_silently());
    ASSERT_NO_FATAL_FAILURE(configure());
    // The user's own settings, as a Windows profile has them: the proxy
    // off, and a server the user once named.
    ASSERT_EQ(wine({"reg", "add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"}), 0)
        << session_output;
    ASSERT_EQ(wine({"reg", "add", kInternetSettings, "/v", "ProxyServer", "/t", "REG_SZ", "/d", kUsersServer, "/f"}),
              0)
        << session_output;

    // A fresh start opens the sign-up form; the sign-in form is beside it.
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(show_tab(at.login_tab, "login_tab", "signin"));
    ASSERT_NO_FATAL_FAILURE(click(at.signup_tab));
    ASSERT_NO_FATAL_FAILURE(type_into(at.signup_email, kEmail));
    ASSERT_NO_FATAL_FAILURE(type_into(at.signup_password, kPassword));
    ASSERT_NO_FATAL_FAILURE(type_into(at.signup_repeat, kPassword));
    ASSERT_NO_FATAL_FAILURE(screenshot("sign-up-filled"));
    ASSERT_NO_FATAL_FAILURE(click(at.signup_button));
    ASSERT_TRUE(said("Auto-selected fastest server: ")) << output().toStdString();
    ASSERT_EQ(service->count("POST", "/api/app/signup/"), 1u);
    ASSERT_TRUE(service->accounts().find_by_email(kEmail)) << "the service has no such account";
    ASSERT_NO_FATAL_FAILURE(show_tab(at.servers_tab, "servers_tab", "servers"));
    ASSERT_NO_FATAL_FAILURE(show_tab(at.tariffs_tab, "tariffs_tab", "plans"));
    ASSERT_NO_FATAL_FAILURE(show_tab(at.dashboard_tab, "dashboard_tab", "dashboard"));
    ASSERT_NO_FATAL_FAILURE(show_tab(at.connection_tab, "connection_tab", "connection"));

    // Connected: the registry names the core's port, and a page comes back
    // through it.
    const int port = connect();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(expect_proxy_on_at(port));
    ASSERT_NO_FATAL_FAILURE(screenshot("connected-tab", "connected"));
    ASSERT_NO_FATAL_FAILURE(fetch_through(port));

    // Disconnected: off again, the core gone.
    const int offs = output().count("System proxy disabled");
    ASSERT_NO_FATAL_FAILURE(click(at.power_button));
    ASSERT_TRUE(said("System proxy disabled", offs + 1)) << output().toStdString();
    ASSERT_NO_FATAL_FAILURE(expect_proxy_off_and_no_core());
    ASSERT_NO_FATAL_FAILURE(screenshot("disconnected"));

    // Connected again, then the client's Wine process is killed hard: the
    // job object ends the core, the guard switches the proxy off.
    const int again = connect();
    ASSERT_GT(again, 0);
    ASSERT_NO_FATAL_FAILURE(expect_proxy_on_at(again));
    const std::vector<long> running = windows_processes(prefix, "kavrivpn.exe");
    ASSERT_EQ(running.size(), 1u) << "the client's process is not to be found";
    ASSERT_EQ(::kill(static_cast<pid_t>(running[0]), SIGKILL), 0);
    ASSERT_TRUE(client_ends());
    ASSERT_NO_FATAL_FAILURE(expect_proxy_off_and_no_core());
    EXPECT_TRUE(wait_until([&] { return windows_processes(prefix, "kavrivpn-guard.exe").empty(); }))
        << "the guard stayed";

    // The session and the installation identifier are in the data folder of
    // the profile named "Иван".
    EXPECT_TRUE(fs::exists(data_folder / "session.pkl")) << data_folder;
    EXPECT_TRUE(fs::exists(data_folder / "posthog.txt")) << data_folder;

    // The next start, from the stored session, meets a newer version; past
    // the update screen it connects, and the uninstaller, run meanwhile,
    // ends it first: the proxy is off and nothing of the program is left.
    service->set_latest_version(kNewerVersion);
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_TRUE(wait_until([&] { return service->count("GET", "/api/version/win") > 0; })) << output().toStdString();
    ASSERT_TRUE(wait_until([&] { return update_screen_shown(); })) << "the update screen is not on screen";
    ASSERT_NO_FATAL_FAILURE(screenshot("update-screen", "update"));
    ASSERT_NO_FATAL_FAILURE(click(at.update_skip_button));
    ASSERT_TRUE(said("Update skipped - showing main interface for logged in user")) << output().toStdString();
    ASSERT_NO_FATAL_FAILURE(show_tab(at.connection_tab, "connection_tab", "connection"));
    const int last = connect();
    ASSERT_GT(last, 0);
    ASSERT_NO_FATAL_FAILURE(expect_proxy_on_at(last));

    ASSERT_EQ(wine({QString::fromStdString((install / "uninstall.exe").string()), "/S"}), 0) << session_output;
    ASSERT_TRUE(wait_until([&] { return !fs::exists(install); })) << "the install folder stayed";
    ASSERT_TRUE(client_ends()) << "the uninstall left the client running:\n" << output().toStdString();
    EXPECT_EQ(client.exitCode(), 0) << output().toStdString();
    EXPECT_TRUE(output().contains("System proxy disabled")) << output().toStdString();
    ASSERT_NO_FATAL_FAILURE(expect_proxy_off_and_no_core());
    EXPECT_NE(wine({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KAVRIVPN"}), 0)
        << "Apps & features still lists it";
    EXPECT_FALSE(fs::exists(profile / "Desktop" / "KAVRI VPN.lnk"));
    EXPECT_FALSE(fs::exists(profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                            "KAVRI VPN"));
    // The user's data stays unless asked.
    EXPECT_TRUE(fs::exists(data_folder / "session.pkl"));
    std::ofstream(shots.toStdString() + "/client.log") << output().toStdString();
    // Nothing of the client (a guard, a core) nor of Wine outlives the session.
    EXPECT_EQ(session({"stop"}), 0) << session_output;
}

}  // namespace
