#pragma once
// The connection tab: the power button with its glow, the selected server's
// country, the connected time and the status, the settings panel and the
// quick-connect panel. It follows the connection controller's signals and
// hands the user's presses to it; the look follows the controller's state,
// never the button's checked flag.

#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/tab_header.h"

#include <QIcon>
#include <QWidget>


class QCheckBox;
class QLabel;
namespace kavri::shell {
class ElidedLabel;
}
class QPushButton;
class QVBoxLayout;

namespace kavri::connection {

class ConnectionController;
class CounterLabel;
class GlowContainer;
class QuickConnectPanel;
class ServerCatalogue;
class SettingsPlacement;

class ConnectionTab : public QWidget {
    Q_OBJECT
public:
    // `controller` and `catalogue` outlive the tab. It follows them itself
    // or through its slot (see follow).
    ConnectionTab(ConnectionController& controller, ServerCatalogue& catalogue, QWidget* parent = nullptr,
                  shell::Wiring wiring = shell::Wiring::Own);
    ~ConnectionTab() override;

    // The header: its welcome text and sign-out button.
    const TabHeader& header() const { return header_; }
    // The rows the catalogue fills.
    QuickConnectPanel* quick_connect() const { return quick_connect_; }
    // What the tab follows: the controller's state, time, server and TUN
    // refusal, and every new list for the quick-connect rows.
    static void follow(shell::Follow<ConnectionTab>& follow, ConnectionController& controller,
                       ServerCatalogue& catalogue);

    // What the tab does on each of the controller's signals it follows.
    // The power button, its glow and the status label in the look of the
    // controller's state.
    void update_circular_button_style();
    void show_selected_server();
    void show_connection_time(int seconds);
    // Back to unchecked without asking the controller again.
    void uncheck_tun_mode();
    // Where the settings panel stands now.
    const SettingsPlacement& settings_placement() const { return *placement_; }
    // The narrowest the tab can be: its panels one above the other.
    QSize minimumSizeHint() const override;

signals:
    void logout_requested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPushButton* create_circular_button(int size = 200, int border_width = 10);

    ConnectionController& controller_;
    TabHeader header_;
    QPushButton* power_button_ = nullptr;
    GlowContainer* glow_ = nullptr;
    shell::ElidedLabel* server_label_ = nullptr;
    CounterLabel* time_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QCheckBox* tun_mode_check_ = nullptr;
    QuickConnectPanel* quick_connect_ = nullptr;
    SettingsPlacement* placement_ = nullptr;
    int power_button_size_ = 200;
    int power_button_border_ = 10;
    // The power image tinted for each look (disconnected, connected), made
    // once: a new picture at every restyle would make Qt cache the icon's
    // drawn forms anew each time (its cache keys follow the picture).
    QIcon power_icons_[2];
};

}  // namespace kavri::connection
