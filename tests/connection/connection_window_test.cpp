// The connection tab inside the window: the controller's warning as the
// window's dialog, and the counter resting while another tab is current.
#include "connection_fixture.h"

#include <QCheckBox>
#include <QLabel>

using namespace kavri::testing;

namespace {

class ConnectionTab : public ConnectionFixture {};

TEST_F(ConnectionTab, TunBoxWithoutAdministratorRightsIsRefused) {
    make_window({false, false});
    ASSERT_FALSE(connection().has_admin_rights());
    capture.clear();

    check_box("tun_mode_check")->click();

    EXPECT_FALSE(check_box("tun_mode_check")->isChecked());
    EXPECT_EQ(connection().mode(), "proxy");
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs()[0].title, "Предупреждение");
    EXPECT_EQ(dialogs()[0].text,
              "Для использования TUN режима требуются права администратора. "
              "Пожалуйста, запустите приложение от имени администратора.");
    EXPECT_TRUE(capture.has("tun_mode_admin_required"));
    EXPECT_FALSE(capture.has("tun_mode_disabled"));
    EXPECT_FALSE(capture.has("tun_mode_enabled"));
}

}  // namespace

// The counter runs only while it can be seen: another tab current rests it,
// coming back catches it up from the clock.
TEST_F(ConnectionTab, TheCounterRestsWhileAnotherTabIsCurrent) {
    stage_core(Core::Devcore);
    make_ready_window();
    window->apply_signed_in_layout(VPNClient::ServersTab);
    window->show();
    press_power();
    ASSERT_TRUE(connection().is_connected());
    EXPECT_FALSE(connection_timer()->isActive()) << "connected with the servers tab current";

    window->apply_signed_in_layout(VPNClient::ConnectionTab);
    EXPECT_TRUE(connection_timer()->isActive());
    window->apply_signed_in_layout(VPNClient::ServersTab);
    EXPECT_FALSE(connection_timer()->isActive());
    *collab.counter_clock_ms += 61'000;
    window->apply_signed_in_layout(VPNClient::ConnectionTab);
    EXPECT_TRUE(connection_timer()->isActive());
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:01");
    press_power();
    window->hide();
}

