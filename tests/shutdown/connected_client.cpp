/*
 * Prepares and drives the client process that the connected tests run against. SetUp lays down a
 * stored session and a known proxy mode, then builds the same window inside the test process to
 * learn where to click. After that, connect starts the process, clicks at those points and leaves
 * the process ids and the port in the fixture's members for the test body. The remaining functions
 * read the outcome from the proxy settings, the received events and the client's error output.
 */
#include "connected_client.h"

#include "accounts.h"
#include "account/session_store.h"
#include "kavrivpn/kit/main_style.h"
#include "support/find_widget.h"
#include "support/gsettings_readback.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/test_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFile>
#include <QFont>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>

namespace kavri::testing {
namespace {

const char* const kEmail = "guard@kavrivpn.local";
const char* const kPassword = "guard-secret-pass";
const char* const kKey = "phc_guardprocesstestkeyguardprocesstestkey";

}  // namespace

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

// The flag is set anew at every group header, so a mode= line in another group is passed over and
// the first one under system/proxy decides: mode='manual' gives "manual", mode='none' gives "". A
// file that can't be opened gives "" too.
std::string keyfile_mode() {
    QFile file(QString::fromStdString((kavri::test::test_root() / "config" / "glib-2.0" / "settings" / "keyfile").string()));
    if (!file.open(QIODevice::ReadOnly)) return "";
    bool in_group = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) in_group = line == "[system/proxy]";
        if (in_group && line.startsWith("mode=")) return line.contains("manual") ? "manual" : "";
    }
    return "";
}

void ConnectedClient::SetUp() {
    ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client's sweep (unshare refused)";
    ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
    service.start();
    ASSERT_TRUE(service.accounts().create(kEmail, kPassword));
    const auto account = service.accounts().find_by_email(kEmail);
    ASSERT_TRUE(account);
    ASSERT_TRUE(service.accounts().activate_subscription(account->unique_id, 30, "monthly"));
    const std::string token = service.accounts().issue_token(kEmail);
    const auto folder = kavri::test::test_root() / "appdata" / "KAVRIVPN";
    std::filesystem::create_directories(folder);
    // The account is looked up again so that the saved user is read after the subscription was
    // activated. The session has to be stored before locate_widgets, which needs a signed-in
    // window.
    kavri::account::SessionStore(folder / "session.pkl", folder)
        .save({token, devservice::AccountStore::user_json(*service.accounts().find_by_email(kEmail)), true});
    record = folder / "system_proxy.json";

    ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
    ASSERT_NO_FATAL_FAILURE(locate_widgets());
}

void ConnectedClient::locate_widgets() {
    // With the fonts the client sets in its main(): the columns' widths
    // follow their texts.
    kavri::shell::use_interface_fonts();
    QApplication::setFont(QFont(kavri::shell::interface_font_family(), 11));
    TestCollaborators collaborators;
    auto bundle = collaborators.bundle();
    bundle.settings.base_url = service.base_url();
    bundle.engine.proxy_record.clear();
    // Declared before the window, so the window is destroyed while this directory is still in
    // force.
    ScopedWorkingDirectory dir(KAVRIVPN_TEST_STAGE_DIR);
    VPNClient window(std::move(bundle));
    window.show();
    QApplication::processEvents();
    auto* button = named<QPushButton>(window, "circular_power_button");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible()) << "not signed in from the stored session";
    // Relative to the window, not the screen, as the click names its window by title.
    power_button = button->mapTo(&window, button->rect().center());
    auto* tun = named<QCheckBox>(window, "tun_mode_check");
    ASSERT_TRUE(tun && tun->isVisible());
    // Its indicator, as its style draws it: the box takes clicks on its
    // indicator and text only.
    QStyleOptionButton option;
    // Gives the option the box's own rectangle and state, from which the style works out the
    // indicator.
    option.initFrom(tun);
    const QRect indicator = tun->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, tun);
    tun_box = tun->mapTo(&window, indicator.center());
}

QProcessEnvironment ConnectedClient::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform such as offscreen would keep the client off the X display, out of
    // reach of the clicks.
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", x.name());
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("KAVRIVPN_BASE_URL", QString::fromStdString(service.base_url()));
    env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(receiver.host()));
    env.insert("KAVRIVPN_POSTHOG_KEY", kKey);
    env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
    // A leak report at exit would change the exit status that the tests compare.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

void ConnectedClient::click_power_button() { ASSERT_TRUE(x.click(kWindowTitle, power_button)) << x.last_error(); }

void ConnectedClient::click_tun_box() { ASSERT_TRUE(x.click(kWindowTitle, tun_box)) << x.last_error(); }

// Failures are fatal only inside this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
// otherwise they would go on with ids still 0.
void ConnectedClient::connect(NamespacedClient& ns) {
    ASSERT_TRUE(ns.start());
    ASSERT_TRUE(ns.wait_for_line("Selected server: ", kConnectedBoundMs)) << ns.output().toStdString();
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("System proxy set to 127.0.0.1:", kConnectedBoundMs)) << ns.output().toStdString();
    const auto match = QRegularExpression("System proxy set to 127\\.0\\.0\\.1:(\\d+)").match(ns.output());
    ASSERT_TRUE(match.hasMatch());
    port = match.captured(1);
    // gsettings prints strings with their quotes and numbers bare, hence the inner quotes here and
    // none around the port.
    ASSERT_EQ(proxy_mode(), "'manual'");
    ASSERT_EQ(kavri::test::gsettings_get("org.gnome.system.proxy.http", "port"), port.toStdString());
    client = ns.client_pid();
    // A child not found counts as 0, so the wait lasts until one poll sees both.
    ASSERT_TRUE(wait_long_until([&] { return child_named(client, "kavrivpn-guard") && child_named(client, "xray"); }))
        << "the connected client has no guard or no core";
    guard = child_named(client, "kavrivpn-guard");
    core = child_named(client, "xray");
}

// Counts what has arrived so far; events come in from another process, so callers poll for the
// number they expect.
size_t ConnectedClient::events_named(const std::string& name) {
    size_t n = 0;
    for (const auto& e : receiver.events()) n += e.value("event", "") == name;
    return n;
}

size_t ConnectedClient::dialogs_saying(const std::string& text) {
    size_t n = 0;
    for (const auto& e : receiver.events()) {
        if (e.value("event", "") != "error_message_shown") continue;
        const auto& message = e["properties"]["message"];
        // The type check comes first because get would throw on a message that isn't a string.
        n += message.is_string() && message.get<std::string>().find(text) != std::string::npos;
    }
    return n;
}

void ConnectedClient::expect_no_fault_report(NamespacedClient& ns) {
    const std::string errors = ns.errors().toStdString();
    for (const char* sign : {"AddressSanitizer", "runtime error:", "Segmentation fault", "SEGV"})
        EXPECT_EQ(errors.find(sign), std::string::npos) << errors;
}

}  // namespace kavri::testing
