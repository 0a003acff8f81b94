#pragma once
// The servers tab: the catalogue's list grouped by region, one painted row
// per server with its flag, simulated ping, speed and connect button.

#include "common/json.h"

#include "kavrivpn/shell/tab_header.h"

#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavri::connection {

class ServerCatalogue;
class ServerRow;
class ServerRowLook;

class ServersTab : public QWidget {
    Q_OBJECT
public:
    // Builds the tab header as the first item of a page layout.
    // Follows `catalogue`, which outlives the tab.
    ServersTab(ServerCatalogue& catalogue, QWidget* parent = nullptr);
    ~ServersTab() override;

    // The header: its welcome text and sign-out button.
    const TabHeader& header() const { return header_; }

    // Rebuilds the list from the catalogue's servers; runs on every new
    // list.
    void update_servers_tab();

signals:
    // A row's connect button: the record of its server.
    void server_chosen(const kavri::Json& server);
    void logout_requested();

private:
    void settle_servers_layout();
    QWidget* create_server_item(const Json& server, QWidget* parent);
    void show_ping(const std::string& name, int ping);

    ServerCatalogue& catalogue_;
    TabHeader header_;
    QVBoxLayout* servers_layout_ = nullptr;
    // The first row of each name in each region group, in group order: a
    // ping finds its rows without walking the whole list.
    std::unordered_map<std::string, std::vector<ServerRow*>> ping_rows_by_name_;
    // How the rows of the latest rebuild draw their parts.
    std::shared_ptr<ServerRowLook> row_look_;
};

}  // namespace kavri::connection
