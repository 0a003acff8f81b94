#pragma once
// A window in a private run tree: its working directory is <root>/app/client
// and the core the engine starts sits at <root>/core/linux/xray, so each test
// picks the core it needs (the staged devcore, none, one that exits at once).
// The sweep sees only this test's children and the system proxy is GSettings
// in the test's own keyfile.

#include "kavrivpn/kit/styled_widgets.h"
#include "platform/internet_settings.h"
#include "platform/privileges.h"
#include "support/children_process_table.h"
#include "support/event_capture.h"
#include "support/find_widget.h"
#include "support/gsettings_readback.h"
#include "support/private_network.h"
#include "support/test_paths.h"
#include "support/test_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kavri::testing {

// The only facility a root test run can't give for real: "not an
// administrator". The elevated relaunch is refused, as when the user says no.
class FixedPrivileges final : public platform::Privileges {
public:
    explicit FixedPrivileges(bool admin) : admin_(admin) {}
    bool is_admin() override { return admin_; }
    bool launch_elevated(const std::string&, const std::vector<std::string>&) override { return false; }

private:
    bool admin_;
};

enum class Core { Devcore, Missing, ExitsAtOnce };

struct WindowOptions {
    bool admin = false;
    bool proxy_unwritable = false;
};

inline const char* const kLink =
    "vless://1b7e4a52-secret-user-id@vpn.example.test:8443?type=tcp&security=reality&sni=www.example.test"
    "&fp=firefox&pbk=PUBLICKEY&sid=ab12#label";
inline const char* const kUserId = "1b7e4a52-secret-user-id";

inline Json server_record(const std::string& name, const std::string& country, const std::string& ip = "127.0.0.1") {
    return Json{{"name", name}, {"country", country}, {"ip_address", ip}, {"connection_speed", 1000}};
}

class ConnectionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The cores of these tests listen on the fixed port range; in a
        // network of their own no other suite's core can take a chosen port
        // between the choice and the bind (a failed start, rightly).
        const std::string why = test::enter_private_network();
        ASSERT_TRUE(why.empty()) << "no private network: " << why;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(client_dir()));
        ASSERT_TRUE(QDir().mkpath(root.path() + "/core/linux"));
        cwd = std::make_unique<ScopedWorkingDirectory>(client_dir());
        // Each test starts from a proxy that is off.
        ASSERT_TRUE(test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }

    void TearDown() override {
        // The engine doesn't end its core when destroyed; the cleanup does.
        if (window) window->cleanup();
        window.reset();
        for (auto* p : strays) {
            p->kill();
            p->waitForFinished(2000);
            delete p;
        }
    }

    QString client_dir() const { return root.path() + "/app/client"; }
    QString core_path() const { return root.path() + "/core/linux/xray"; }

    void stage_core(Core core) {
        QFile::remove(core_path());
        if (core == Core::Devcore) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_CORE_DIR "/xray"), core_path()))
                << "devcore not staged at " << KAVRIVPN_TEST_CORE_DIR;
        } else if (core == Core::ExitsAtOnce) {
            QFile script(core_path());
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ncat >/dev/null\necho 'Failed to start: rejected' >&2\nexit 1\n");
        }
        if (core != Core::Missing) {
            QFile::setPermissions(core_path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void stage_power_image() {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/power.png"), client_dir() + "/power.png"));
    }

    void make_window(WindowOptions options = {}) {
        VPNClient::Collaborators c = collab.bundle();
        c.engine.privileges = std::make_shared<FixedPrivileges>(options.admin);
        if (options.proxy_unwritable) {
            c.engine.internet_settings = platform::gnome_proxy_settings("org.kavri.test.not.installed");
        }
        window = std::make_unique<VPNClient>(std::move(c));
    }

    // Signed in with a link and a selected server, not yet connected.
    void make_ready_window(WindowOptions options = {}) {
        make_window(options);
        window->session().set_subscription_link(kLink);
        window->connection().select_server(server_record("de-frankfurt-1", "DE"));
    }

    // A stray process named like a core, as a child of this test.
    QProcess* start_stray_core() {
        auto* p = new QProcess();
        p->start(QStringLiteral(KAVRIVPN_TEST_CORE_DIR "/xray"), {"-config", "stdin:"});
        EXPECT_TRUE(p->waitForStarted(30000));
        strays.push_back(p);
        return p;
    }

    // This test's children whose name holds "xray", still running (zombies
    // of ended cores don't count).
    int running_cores() {
        int n = 0;
        for (const auto& entry : test::ChildrenProcessTable().list()) {
            bool named = false;
            for (const auto& name : entry.names) named = named || name.find("xray") != std::string::npos;
            if (named && !zombie(entry.pid)) ++n;
        }
        return n;
    }

    static bool zombie(long pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close < 0 || text.mid(close + 2, 1) == "Z";
    }

    static std::string proxy_mode() { return test::gsettings_get("org.gnome.system.proxy", "mode"); }
    static std::string proxy_port() { return test::gsettings_get("org.gnome.system.proxy.http", "port"); }
    static std::string proxy_host() { return test::gsettings_get("org.gnome.system.proxy.http", "host"); }

    // The window's parts as a user or another part sees them.
    kavri::connection::ConnectionController& connection() { return window->connection(); }
    template <typename T = QWidget>
    T* widget(const char* object_name) {
        // The connection page is built when first asked for, as when opened.
        tab_page(*window, VPNClient::ConnectionTab);
        return named<T>(*window, object_name);
    }
    QLabel* label(const char* object_name) { return widget<QLabel>(object_name); }
    QCheckBox* check_box(const char* object_name) { return widget<QCheckBox>(object_name); }
    QPushButton* power_button() { return widget<QPushButton>("circular_power_button"); }
    QTimer* connection_timer() { return widget<QTimer>("connection_timer"); }

    void press_power() { power_button()->click(); }

    // One timeout of the connection counter, as the event loop would run it.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(connection_timer(), "timeout");
    }

    const std::vector<ShownDialog>& dialogs() const { return collab.dialogs->shown; }

    QTemporaryDir root;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    EventCapture capture;
    TestCollaborators collab;
    std::unique_ptr<VPNClient> window;
    std::vector<QProcess*> strays;
};

}  // namespace kavri::testing
