#pragma once
// The servers tab: the catalogue's list grouped by region, one painted row
// per server with its flag, simulated ping, speed and connect button.

#include "common/json.h"

#include "kavrivpn/kit/page_slot.h"
#include "kavrivpn/kit/tab_header.h"

#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QGroupBox;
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
    // Follows `catalogue`, which outlives the tab, itself or through its
    // slot (see follow).
    ServersTab(ServerCatalogue& catalogue, QWidget* parent = nullptr, shell::Wiring wiring = shell::Wiring::Own);
    ~ServersTab() override;

    // What the tab follows: every new list, every measured ping.
    static void follow(shell::Follow<ServersTab>& follow, ServerCatalogue& catalogue);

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
    // A region's box and its rows, in list order.
    struct RegionBox {
        QGroupBox* box = nullptr;
        std::vector<ServerRow*> rows;
    };

    void settle_servers_layout();
    void remove_loose_items();
    RegionBox create_region_box(const std::string& region, const std::vector<const Json*>& members);
    // Returns the index of the box's first new row.
    size_t refill_region_box(RegionBox& region_box, const std::string& region, const std::vector<const Json*>& members);
    void keep_keyboard_order(const std::vector<size_t>& first_new_row);
    void discard_region_box(RegionBox& region_box);
    void discard_all_rows();
    ServerRow* create_server_item(const Json& server, QWidget* parent);
    void show_server(ServerRow* row, const Json& server);
    void remember_server(ServerRow* row, const Json& server);
    void index_ping_rows(const RegionBox& region_box, const std::vector<const Json*>& members);
    void show_ping(const std::string& name, int ping);

    ServerCatalogue& catalogue_;
    TabHeader header_;
    QVBoxLayout* servers_layout_ = nullptr;
    // The boxes of the list shown, in region order: the next list reuses
    // them and their rows, and deletes only what it has no use for.
    std::vector<RegionBox> region_boxes_;
    // The record each row's connect button chooses.
    std::unordered_map<const ServerRow*, Json> server_of_row_;
    // The first row of each name in each region group, in group order: a
    // ping finds its rows without walking the whole list.
    std::unordered_map<std::string, std::vector<ServerRow*>> ping_rows_by_name_;
    // How the rows of the latest rebuild draw their parts.
    std::shared_ptr<ServerRowLook> row_look_;
};

}  // namespace kavri::connection
