#pragma once
// The connection tab on its own, fed by what feeds it in the window: the
// real engine (its sweep sees only this test's children, the proxy is
// GSettings in the test's own keyfile, the core the one the test stages), a
// connection controller and a server catalogue. Nothing of the window.
// The run tree is private: the working directory is <root>/app/client and
// the core sits at <root>/core/linux/xray.

#include "account/account_session.h"
#include "backend/xray_backend.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "platform/privileges.h"
#include "support/children_process_table.h"
#include "support/event_capture.h"
#include "support/find_widget.h"
#include "support/gsettings_readback.h"
#include "support/private_network.h"
#include "support/test_paths.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

enum class Core { Devcore, Missing };

inline const char* const kTabLink =
    "vless://1b7e4a52-secret-user-id@vpn.example.test:8443?type=tcp&security=reality&sni=www.example.test"
    "&fp=firefox&pbk=PUBLICKEY&sid=ab12#label";

class ConnectionTabAlone : public ::testing::Test {
protected:
    void SetUp() override {
        // The cores listen on the fixed port range: in a network of their
        // own no other suite's core can take a chosen port first.
        const std::string why = test::enter_private_network();
        ASSERT_TRUE(why.empty()) << "no private network: " << why;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(client_dir()));
        ASSERT_TRUE(QDir().mkpath(root.path() + "/core/linux"));
        previous_dir = QDir::currentPath();
        QDir::setCurrent(client_dir());
        ASSERT_TRUE(test::gsettings_set("org.gnome.system.proxy", "mode", "none"));
    }

    void TearDown() override {
        // What the window's cleanup does for its engine: no core outlives
        // the test, the proxy is left off.
        tab.reset();
        if (controller && controller->is_connected()) controller->stop_vpn();
        if (engine) {
            engine->stop_xray();
            engine->kill_existing_xray_processes();
            engine->disable_system_proxy();
        }
        controller.reset();
        catalogue.reset();
        engine.reset();
        QDir::setCurrent(previous_dir);
    }

    QString client_dir() const { return root.path() + "/app/client"; }
    QString core_path() const { return root.path() + "/core/linux/xray"; }

    void stage_core(Core core) {
        QFile::remove(core_path());
        if (core == Core::Devcore) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_CORE_DIR "/xray"), core_path()))
                << "devcore not staged at " << KAVRIVPN_TEST_CORE_DIR;
            QFile::setPermissions(core_path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    void stage_power_image() {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_RESOURCES_DIR "/power.png"), client_dir() + "/power.png"));
    }

    void make_tab(bool admin = false) {
        EngineFacilities f = EngineFacilities::system_defaults();
        f.process_table = std::make_shared<test::ChildrenProcessTable>();
        f.privileges = std::make_shared<FixedPrivileges>(admin);
        f.proxy_record.clear();
        // Asked as the window asks it, once, from the engine's privileges.
        const bool has_admin_rights = connection::check_admin_rights(f.privileges);
        engine = std::make_unique<XrayBackend>(std::move(f));
        engine->set_log_callback(&connection::ConnectionController::handle_backend_log);
        controller = std::make_unique<connection::ConnectionController>(
            *engine, has_admin_rights, [this]() -> const Json& { return session.user_data(); }, nullptr,
            [clock = counter_clock_ms] { return *clock; });
        QObject::connect(controller.get(), &connection::ConnectionController::warning_raised,
                         [this](const QString& text) { warnings.push_back(text); });
        QObject::connect(controller.get(), &connection::ConnectionController::error_raised,
                         [this](const QString& text) { errors.push_back(text); });
        catalogue = std::make_unique<connection::ServerCatalogue>();
        tab = std::make_unique<connection::ConnectionTab>(*controller, *catalogue);
    }

    // With a link and a selected server, not yet connected.
    void make_ready_tab(bool admin = false) {
        make_tab(admin);
        session.set_subscription_link(kTabLink);
        controller->select_server(Json{{"name", "de-frankfurt-1"}, {"country", "DE"}, {"ip_address", "127.0.0.1"},
                                       {"connection_speed", 1000}});
    }

    static std::string proxy_mode() { return test::gsettings_get("org.gnome.system.proxy", "mode"); }

    connection::ConnectionController& connection() { return *controller; }
    template <typename T = QWidget>
    T* widget(const char* object_name) {
        if (tab->objectName() == QLatin1String(object_name)) return qobject_cast<T*>(tab.get());
        return named<T>(*tab, object_name);
    }
    QLabel* label(const char* object_name) { return widget<QLabel>(object_name); }
    QCheckBox* check_box(const char* object_name) { return widget<QCheckBox>(object_name); }
    QPushButton* power_button() { return widget<QPushButton>("circular_power_button"); }
    QTimer* connection_timer() { return named<QTimer>(*controller, "connection_timer"); }

    void press_power() { power_button()->click(); }

    // One timeout of the connection counter, as the event loop would run it.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(connection_timer(), "timeout");
    }

    QTemporaryDir root;
    QString previous_dir;
    EventCapture capture;
    account::AccountSession session{[](const std::string&) {}};
    std::shared_ptr<std::int64_t> counter_clock_ms = std::make_shared<std::int64_t>(0);
    std::unique_ptr<XrayBackend> engine;
    std::unique_ptr<connection::ConnectionController> controller;
    std::unique_ptr<connection::ServerCatalogue> catalogue;
    std::unique_ptr<connection::ConnectionTab> tab;
    std::vector<QString> warnings, errors;
};

}  // namespace kavri::testing
