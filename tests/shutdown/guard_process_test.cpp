// The real client binary killed hard while connected: in a private PID
// namespace (under ns_init, which stays until everything the client started
// has ended), on an X server of its own, signed in against devservice with
// a stored session, connected through the staged devcore by a click on the
// power button; the proxy read back with `gsettings` (keyfile backend).
#include "accounts.h"
#include "dev_service.h"
#include "kavrivpn/account/session_store.h"
#include "posthog_receiver/posthog_receiver.h"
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
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using kavri::testing::child_named;
using kavri::testing::comm_of;
using kavri::testing::NamespacedClient;
using kavri::testing::XDisplay;

namespace {

const char* const kEmail = "guard@kavrivpn.local";
const char* const kPassword = "guard-secret-pass";
const char* const kKey = "phc_guardprocesstestkeyguardprocesstestkey";
// Generous bounds: what is asserted is that the end comes at all, driven by
// the guard's end-of-file and the core's death signal, not how fast a
// loaded machine gets there.
constexpr int kBoundMs = 60000;

bool wait_until(const std::function<bool()>& done, int timeout_ms = kBoundMs) {
    return kavri::testing::wait_until(done, timeout_ms, 10);
}

std::string proxy_mode() { return kavri::test::gsettings_get("org.gnome.system.proxy", "mode"); }

class ConnectedClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NamespacedClient::available()) << "no PID namespace for the client's sweep (unshare refused)";
        ASSERT_TRUE(kavri::test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
        service_port = service.start();
        ASSERT_TRUE(service.accounts().create(kEmail, kPassword));
        const auto account = service.accounts().find_by_email(kEmail);
        ASSERT_TRUE(account);
        ASSERT_TRUE(service.accounts().activate_subscription(account->unique_id, 30, "monthly"));
        const std::string token = service.accounts().issue_token(kEmail);
        const auto folder = kavri::test::test_root() / "appdata" / "KAVRIVPN";
        std::filesystem::create_directories(folder);
        kavri::account::SessionStore(folder / "session.pkl", folder)
            .save({token, kavri::devservice::AccountStore::user_json(*service.accounts().find_by_email(kEmail)), true});
        record = folder / "system_proxy.json";

        ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
        ASSERT_NO_FATAL_FAILURE(locate_power_button());
    }
    // Where the power button sits in the window: the same window, built
    // here from the same code and session, at its default size.
    void locate_power_button() {
        kavri::testing::TestCollaborators collaborators;
        auto bundle = collaborators.bundle();
        bundle.settings.base_url = service.base_url();
        bundle.engine.proxy_record.clear();
        kavri::testing::ScopedWorkingDirectory dir(KAVRIVPN_TEST_STAGE_DIR);
        VPNClient window(std::move(bundle));
        window.show();
        QApplication::processEvents();
        auto* button = kavri::testing::named<QPushButton>(window, "circular_power_button");
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible()) << "not signed in from the stored session";
        power_button = button->mapTo(&window, button->rect().center());
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", x.name());
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("KAVRIVPN_BASE_URL", QString::fromStdString(service.base_url()));
        env.insert("KAVRIVPN_POSTHOG_HOST", QString::fromStdString(receiver.host()));
        env.insert("KAVRIVPN_POSTHOG_KEY", kKey);
        env.insert("KAVRIVPN_CONFIG", QDir::tempPath() + "/kavri-no-such-config.ini");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    void click_power_button() { ASSERT_TRUE(x.click("KAVRI VPN Client", power_button)) << x.last_error(); }

    // Starts the client, waits for the automatic server choice and presses
    // the power button; returns once the proxy is on.
    void connect(NamespacedClient& ns) {
        ASSERT_TRUE(ns.start());
        ASSERT_TRUE(ns.wait_for_line("Selected server: ", kBoundMs)) << ns.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(click_power_button());
        ASSERT_TRUE(ns.wait_for_line("System proxy set to 127.0.0.1:", kBoundMs)) << ns.output().toStdString();
        const auto match = QRegularExpression("System proxy set to 127\\.0\\.0\\.1:(\\d+)").match(ns.output());
        ASSERT_TRUE(match.hasMatch());
        port = match.captured(1);
        ASSERT_EQ(proxy_mode(), "'manual'");
        ASSERT_EQ(kavri::test::gsettings_get("org.gnome.system.proxy.http", "port"), port.toStdString());
        client = ns.client_pid();
        ASSERT_TRUE(wait_until([&] { return child_named(client, "kavrivpn-guard") && child_named(client, "xray"); }))
            << "the connected client has no guard or no core";
        guard = child_named(client, "kavrivpn-guard");
        core = child_named(client, "xray");
    }

    size_t events_named(const std::string& name) {
        size_t n = 0;
        for (const auto& e : receiver.events()) n += e.value("event", "") == name;
        return n;
    }

    kavri::devservice::DevService service;
    kavri::posthog_receiver::LocalReceiver receiver;
    XDisplay x;
    int service_port = 0;
    QPoint power_button;
    std::filesystem::path record;
    QString port;
    long client = 0, guard = 0, core = 0;
};

TEST_F(ConnectedClient, SigkillWhileConnectedLeavesTheProxyOffAndNothingRunning) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_TRUE(std::filesystem::exists(record));

    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
    // The namespace empties only when the guard and the core have ended too.
    ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "a guard or a core outlived the client";
    EXPECT_EQ(ns.status(), 128 + SIGKILL);
    EXPECT_EQ(proxy_mode(), "'none'");
}

TEST_F(ConnectedClient, GuardKilledFirstTheNextStartRestoresTheProxyFromTheRecord) {
    {
        NamespacedClient ns(environment());
        ASSERT_NO_FATAL_FAILURE(connect(ns));
        ASSERT_EQ(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return comm_of(guard).isEmpty(); }));
        ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGKILL), 0);
        // The core dies with the client on its own (its death signal).
        ASSERT_TRUE(ns.wait_until_empty(kBoundMs)) << "the core outlived the client";
        ASSERT_EQ(proxy_mode(), "'manual'") << "nobody was left to switch it off";
        ASSERT_TRUE(std::filesystem::exists(record));
    }
    NamespacedClient next(environment());
    ASSERT_TRUE(next.start());
    EXPECT_TRUE(next.wait_for_line("Restored the system proxy left on by an earlier run", kBoundMs))
        << next.output().toStdString();
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(wait_until([&] { return events_named("stale_proxy_restored") == 1; }, 10000));
    ASSERT_EQ(::kill(static_cast<pid_t>(next.client_pid()), SIGTERM), 0);
    EXPECT_TRUE(next.wait_until_empty(kBoundMs));
}

TEST_F(ConnectedClient, DisconnectAndOrderlyQuitLeaveNoGuard) {
    NamespacedClient ns(environment());
    ASSERT_NO_FATAL_FAILURE(connect(ns));
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(ns.wait_for_line("System proxy disabled", kBoundMs)) << ns.output().toStdString();
    EXPECT_TRUE(wait_until([&] { return comm_of(guard).isEmpty(); })) << "a disconnect left the guard running";
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));

    // Connected again, then an orderly end.
    ASSERT_NO_FATAL_FAILURE(click_power_button());
    ASSERT_TRUE(wait_until([&] { return child_named(client, "kavrivpn-guard") != 0; }));
    const long second_guard = child_named(client, "kavrivpn-guard");
    ASSERT_EQ(::kill(static_cast<pid_t>(client), SIGTERM), 0);
    ASSERT_TRUE(ns.wait_until_empty(kBoundMs));

    EXPECT_EQ(ns.status(), 0);
    EXPECT_TRUE(comm_of(second_guard).isEmpty());
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
