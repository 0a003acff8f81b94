// The servers tab: the service's server list grouped by region, each row
// with flag, simulated ping and speed; the measurement run and the
// automatic choice of the fastest server.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "catalogue/country_names.h"
#include "catalogue/catalogue_rules.h"
#include "kavrivpn/connection/servers_tab_row.h"
#include "kavrivpn/shell/palette.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>
#include <exception>
#include <random>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;
namespace catalogue = kavri::catalogue;

namespace {

constexpr int PING_DELAY_MS = 100;
constexpr int AUTO_SELECT_DELAY_MS = 500;

// One sheet for the whole list, set on its content widget: parsed once per
// process instead of once per row widget, which dominated the cost of a list
// of a thousand servers. Each rule selects one kind of row widget by object
// name; the ping label's colour follows its "ping" property.
const QString SERVER_LIST_STYLE = QStringLiteral(
    // The scroll area fills its content widget with the palette's light
    // window colour unless the content says otherwise.
    "QWidget#servers_content { background: transparent; }"
    "QGroupBox#server_region_group { color: #e0e0e0; font-family: 'Segoe UI'; font-size: 16px; font-weight: 500;"
    " border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 0px; margin-top: 10px; padding-top: 10px; }"
    " QGroupBox#server_region_group::title { subcontrol-origin: margin; left: 10px; padding: 0px 5px 0px 5px;"
    " color: #e0e0e0; background: transparent; }"
    " QLabel#server_flag[code_text=\"true\"] { border: 1px solid rgba(255, 255, 255, 0.3); padding: 5px;"
    " font-size: 12px; color: #ffffff; background: rgba(255, 255, 255, 0.1); }"
    " QLabel#server_country { font-size: 16px; font-weight: 500; color: #e0e0e0; }"
    " QLabel#server_caption { font-size: 12px; color: #a0a0a0; }"
    " QLabel#ping_value { font-size: 15px; font-weight: 600; color: #ffff00; }"
    " QLabel#ping_value[ping=\"fast\"] { color: %1; }"
    " QLabel#ping_value[ping=\"slow\"] { color: %2; }"
    " QLabel#server_speed { font-size: 14px; font-weight: 600; color: #ffffff; }"
    " QPushButton#server_connect_button { font-size: 15px; min-height: 50px; min-width: 130px;"
    " border: 2px solid %1; padding: 0px; }")
    .arg(QLatin1String(kavri::palette::BRAND_GREEN), QLatin1String(kavri::palette::AMBER));

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::mt19937& random_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

void report(const char* what, const std::exception& e) {
    write_line(std::string(what) + e.what());
    record_failure(e);
}

void report_unknown(const char* what) {
    write_line(std::string(what) + "unknown error");
    record_failure("unknown", "unknown error");
}

}  // namespace

QWidget* VPNClient::create_servers_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("servers_tab"));
    QVBoxLayout* layout = lay_out_header_page(page, QStringLiteral("Серверы"), 20, false, servers_login_status,
                                              servers_logout_btn, &VPNClient::toggle_login_status);

    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("servers_scroll_area"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("servers_content"));
    content->setStyleSheet(SERVER_LIST_STYLE);
    servers_layout = new QVBoxLayout(content);
    servers_layout->setContentsMargins(0, 0, 0, 0);
    servers_layout->setSpacing(20);

    auto* loading = new QLabel(QStringLiteral("Загрузка серверов..."));
    loading->setObjectName(QStringLiteral("servers_loading_label"));
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: #a0a0a0;"));
    loading->setAlignment(Qt::AlignCenter);
    servers_layout->addWidget(loading);

    scroll->setWidget(content);
    layout->addWidget(scroll);
    return page;
}

void VPNClient::handle_servers_response(const Json& reply) {
    try {
        write_line("Servers response received: " +
                   (reply.is_array() ? std::to_string(reply.size()) : std::string("invalid")) + " servers");
        if (reply.is_array()) {
            servers_data = reply;
            update_servers_tab();
            update_quick_connect_servers();
            QTimer::singleShot(PING_DELAY_MS, this, [this] { start_ping_measurements(); });
        } else {
            write_line("Error: Invalid servers data format");
            record_event("servers_invalid_format", Json{{"data_type", reply.type_name()}});
        }
    } catch (const std::exception& e) {
        report("Error handling servers response: ", e);
    } catch (...) {
        report_unknown("Error handling servers response: ");
    }
}

void VPNClient::update_servers_tab() {
    try {
        if (servers_data.empty()) {
            write_line("No servers data available");
            record_event("servers_data_unavailable");
            return;
        }
        write_line("Updating servers tab with " + std::to_string(servers_data.size()) + " servers");

        ping_rows_by_name.clear();
        while (QLayoutItem* item = servers_layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) widget->deleteLater();
            delete item;
        }

        const catalogue::RegionGroups groups = group_servers_by_region(servers_data);
        std::string titles;
        for (const auto& group : groups) {
            titles += titles.empty() ? "'" : ", '";
            titles += group.first + "'";
        }
        write_line("Grouped servers into regions: [" + titles + "]");

        QWidget* content = servers_layout->parentWidget();
        server_row_look = std::make_shared<kavri::connection::ServerRowLook>(content);
        for (const auto& [region, servers] : groups) {
            // Widgets made inside their final parent take its style at birth;
            // made apart and added later, each one's style is redone then.
            auto* box = new QGroupBox(qs(region), content);
            box->setObjectName(QStringLiteral("server_region_group"));
            auto* box_layout = new QVBoxLayout(box);
            box_layout->setContentsMargins(15, 25, 15, 15);
            box_layout->setSpacing(10);
            std::unordered_map<std::string, bool> named_in_group;
            named_in_group.reserve(servers.size());
            for (const Json* server : servers) {
                auto* row = static_cast<kavri::connection::ServerRow*>(create_server_item(*server, box));
                box_layout->addWidget(row);
                // Only the first row of a name in a group shows that name's ping.
                const std::string name = catalogue::server_name(*server);
                if (named_in_group.emplace(name, true).second) ping_rows_by_name[name].push_back(row);
            }
            servers_layout->addWidget(box);
            // Shown now, with all its rows, rather than by the layout's posted show.
            box->show();
        }
        servers_layout->addStretch();
        settle_servers_layout();
        write_line("Servers tab updated successfully");
    } catch (const std::exception& e) {
        report("Error updating servers tab: ", e);
    } catch (...) {
        report_unknown("Error updating servers tab: ");
    }
}

// Left to the posted layout requests, the new boxes were first laid out in
// the content's old height, where every row overlapped the viewport, and a
// paint could come between that pass and the scroll area growing the content:
// each row of the list was painted. Here the scroll area sizes the content
// for the new boxes and the boxes are placed before anything is painted.
void VPNClient::settle_servers_layout() {
    QWidget* content = servers_layout->parentWidget();
    auto* scroll = content->parentWidget() ? qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget()) : nullptr;
    if (!scroll || !content->isVisible()) return;
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll, &request);
    servers_layout->activate();
}

catalogue::RegionGroups VPNClient::group_servers_by_region(const Json& servers) {
    return catalogue::group_by_region(servers);
}

QWidget* VPNClient::create_server_item(const Json& server, QWidget* parent) {
    const std::string code = catalogue::country_code(server);
    if (!server_row_look) {
        server_row_look = std::make_shared<kavri::connection::ServerRowLook>(servers_layout->parentWidget());
    }

    auto* row = new kavri::connection::ServerRow(server_row_look, server_row_look->flag(code), qs(catalogue::country_display_name(code)),
                                         qs(catalogue::speed_text(server) + " Мбит/с"), parent);
    row->setProperty("server_name", qs(catalogue::server_name(server)));
    connect(row->connect_button(), &QPushButton::clicked, this, [this, server] { select_server_and_redirect(server); });
    return row;
}

int VPNClient::get_realistic_ping(const std::string& country) {
    int offset = 0;
    if (collaborators().ping_jitter) {
        offset = collaborators().ping_jitter(-5, 5);
    } else {
        offset = std::uniform_int_distribution<int>(-5, 5)(random_engine());
    }
    return catalogue::realistic_ping(country, offset);
}

void VPNClient::start_ping_measurements() {
    try {
        if (servers_data.empty()) return;
        write_line("Starting ping measurements for " + std::to_string(servers_data.size()) + " servers");
        ping_results.clear();
        for (const Json& server : servers_data) {
            if (!server.is_object()) {
                throw catalogue::BadServerRecord("server record is not an object: " +
                                                 kavri::to_text(server, kavri::NonAscii::Raw));
            }
            const std::string name = catalogue::server_name(server);
            if (name.empty()) continue;
            const int ping = get_realistic_ping(catalogue::country_code(server, "US"));
            ping_results.set(name, ping);
            update_ping_display(name, ping);
        }
        QTimer::singleShot(AUTO_SELECT_DELAY_MS, this, [this] { auto_select_fastest_server(); });
    } catch (const std::exception& e) {
        report("Error starting ping measurements: ", e);
    } catch (...) {
        report_unknown("Error starting ping measurements: ");
    }
}

void VPNClient::update_ping_display(const std::string& name, int ping) {
    ping_results.set(name, ping);
    const auto it = ping_rows_by_name.find(name);
    if (it == ping_rows_by_name.end()) return;
    const QString text = qs(catalogue::ping_text(ping));
    const auto shown = std::strcmp(catalogue::ping_state(ping), "fast") == 0 ? kavri::connection::PingState::Fast : kavri::connection::PingState::Slow;
    for (kavri::connection::ServerRow* row : it->second) row->show_ping(text, shown);
}

void VPNClient::auto_select_fastest_server() {
    try {
        if (servers_data.empty() || ping_results.empty()) return;
        const Json* fastest = catalogue::fastest_server(servers_data, ping_results);
        if (!fastest) return;
        const auto lowest = ping_results.lowest();
        // A copy: a dialog on the way runs a nested event loop in which
        // a new list may replace servers_data.
        const Json chosen = *fastest;
        select_server(chosen);
        write_line("Auto-selected fastest server: " + lowest->first + " with ping " + std::to_string(lowest->second) +
                   "ms");
    } catch (const std::exception& e) {
        report("Error auto-selecting fastest server: ", e);
    } catch (...) {
        report_unknown("Error auto-selecting fastest server: ");
    }
}
