#include "kavrivpn/connection/servers_tab.h"

#include "analytics/analytics.h"
#include "catalogue/catalogue_rules.h"
#include "catalogue/country_names.h"
#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "kavrivpn/failure_report.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/connection/servers_tab_row.h"
#include "kavrivpn/shell/palette.h"
#include "kavrivpn/shell/tab_header.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <QVBoxLayout>

#include <exception>

namespace kavri::connection {
namespace {

using palette::AMBER;
using palette::BRAND_GREEN;
using palette::FRAME_FAINT;
using palette::FRAME_SOFT;
using palette::MEASURING_YELLOW;
using palette::TEXT_LIGHT;
using palette::TEXT_MUTED;
using palette::TEXT_WHITE;

// One sheet for the whole list, set on its content widget: parsed once per
// process instead of once per row widget, which dominated the cost of a list
// of a thousand servers. Each rule selects one kind of row widget by object
// name; the ping label's colour follows its "ping" property.
QString server_list_style() {
    return QStringLiteral(
               // The scroll area fills its content widget with the palette's
               // light window colour unless the content says otherwise.
               "QWidget#servers_content { background: transparent; }"
               "QGroupBox#server_region_group { color: %1; font-family: 'Segoe UI'; font-size: 16px; font-weight: 500;"
               " border: 1px solid %2; border-radius: 0px; margin-top: 10px; padding-top: 10px; }"
               " QGroupBox#server_region_group::title { subcontrol-origin: margin; left: 10px; padding: 0px 5px 0px 5px;"
               " color: %1; background: transparent; }"
               " QLabel#server_flag[code_text=\"true\"] { border: 1px solid %3; padding: 5px;"
               " font-size: 12px; color: %4; background: %2; }"
               " QLabel#server_country { font-size: 16px; font-weight: 500; color: %1; }"
               " QLabel#server_caption { font-size: 12px; color: %5; }"
               " QLabel#ping_value { font-size: 15px; font-weight: 600; color: %6; }"
               " QLabel#ping_value[ping=\"fast\"] { color: %7; }"
               " QLabel#ping_value[ping=\"slow\"] { color: %8; }"
               " QLabel#server_speed { font-size: 14px; font-weight: 600; color: %4; }"
               // The minimum sizes count the contents box: with the 2 px border the
               // button keeps its fixed 130 x 50.
               " QPushButton#server_connect_button { font-size: 15px; min-height: 46px; min-width: 126px;"
               " border: 2px solid %7; padding: 0px; }")
        .arg(QLatin1String(TEXT_LIGHT), QLatin1String(FRAME_FAINT), QLatin1String(FRAME_SOFT),
             QLatin1String(TEXT_WHITE), QLatin1String(TEXT_MUTED), QLatin1String(MEASURING_YELLOW),
             QLatin1String(BRAND_GREEN), QLatin1String(AMBER));
}

// Every text of a row may come from the service: nothing of it may reorder
// or hide what the row shows.
QString qs(const std::string& text) { return QString::fromStdString(kavri::display_text(text)); }

// A failure that is no std::exception, reported as such.
void report_unknown(const char* context) {
    write_line(std::string(context) + ": unknown error");
    analytics::record_failure("unknown", "unknown error");
}

}  // namespace

ServersTab::ServersTab(ServerCatalogue& catalogue, QWidget* parent)
    : QWidget(parent), catalogue_(catalogue) {
    setObjectName(QStringLiteral("servers_tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(20);
    header_ = shell::create_tab_header(layout, QStringLiteral("Серверы"), false);
    connect(header_.logout_button, &QPushButton::clicked, this, &ServersTab::logout_requested);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("servers_scroll_area"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("servers_content"));
    content->setStyleSheet(server_list_style());
    servers_layout_ = new QVBoxLayout(content);
    servers_layout_->setContentsMargins(0, 0, 0, 0);
    servers_layout_->setSpacing(20);

    auto* loading = new QLabel(QStringLiteral("Загрузка серверов..."));
    loading->setObjectName(QStringLiteral("servers_loading_label"));
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(QLatin1String(TEXT_MUTED)));
    loading->setAlignment(Qt::AlignCenter);
    servers_layout_->addWidget(loading);

    scroll->setWidget(content);
    layout->addWidget(scroll);

    connect(&catalogue_, &ServerCatalogue::servers_replaced, this, &ServersTab::update_servers_tab);
    connect(&catalogue_, &ServerCatalogue::ping_measured, this, &ServersTab::show_ping);
}

ServersTab::~ServersTab() = default;

void ServersTab::update_servers_tab() {
    try {
        const Json& servers = catalogue_.servers();
        if (servers.empty()) {
            write_line("No servers data available");
            analytics::record_event("servers_data_unavailable");
            return;
        }
        write_line("Updating servers tab with " + std::to_string(servers.size()) + " servers");

        ping_rows_by_name_.clear();
        while (QLayoutItem* item = servers_layout_->takeAt(0)) {
            if (QWidget* widget = item->widget()) widget->deleteLater();
            delete item;
        }

        const catalogue::RegionGroups groups = catalogue::group_by_region(servers);
        std::string titles;
        for (const auto& group : groups) {
            titles += titles.empty() ? "'" : ", '";
            titles += group.first + "'";
        }
        write_line("Grouped servers into regions: [" + titles + "]");

        QWidget* content = servers_layout_->parentWidget();
        row_look_ = std::make_shared<ServerRowLook>(content);
        for (const auto& [region, members] : groups) {
            // Widgets made inside their final parent take its style at birth;
            // made apart and added later, each one's style is redone then.
            auto* box = new QGroupBox(qs(region), content);
            box->setObjectName(QStringLiteral("server_region_group"));
            auto* box_layout = new QVBoxLayout(box);
            box_layout->setContentsMargins(15, 25, 15, 15);
            box_layout->setSpacing(10);
            std::unordered_map<std::string, bool> named_in_group;
            named_in_group.reserve(members.size());
            for (const Json* server : members) {
                auto* row = static_cast<ServerRow*>(create_server_item(*server, box));
                box_layout->addWidget(row);
                // Only the first row of a name in a group shows that name's ping.
                const std::string name = catalogue::server_name(*server);
                if (named_in_group.emplace(name, true).second) ping_rows_by_name_[name].push_back(row);
            }
            servers_layout_->addWidget(box);
            // Shown now, with all its rows, rather than by the layout's posted show.
            box->show();
        }
        servers_layout_->addStretch();
        settle_servers_layout();
        write_line("Servers tab updated successfully");
    } catch (const std::exception& e) {
        report_failure("Error updating servers tab", e);
    } catch (...) {
        report_unknown("Error updating servers tab");
    }
}

// Left to the posted layout requests, the new boxes were first laid out in
// the content's old height, where every row overlapped the viewport, and a
// paint could come between that pass and the scroll area growing the content:
// each row of the list was painted. Here the scroll area sizes the content
// for the new boxes and the boxes are placed before anything is painted.
void ServersTab::settle_servers_layout() {
    QWidget* content = servers_layout_->parentWidget();
    auto* scroll = content->parentWidget() ? qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget()) : nullptr;
    if (!scroll || !content->isVisible()) return;
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll, &request);
    servers_layout_->activate();
}

QWidget* ServersTab::create_server_item(const Json& server, QWidget* parent) {
    const std::string code = catalogue::country_code(server);
    auto* row = new ServerRow(row_look_, row_look_->flag(code), qs(catalogue::country_display_name(code)),
                              qs(catalogue::speed_text(server) + " Мбит/с"), parent);
    row->setProperty("server_name", qs(catalogue::server_name(server)));
    connect(row->connect_button(), &QPushButton::clicked, this, [this, server] { emit server_chosen(server); });
    return row;
}

void ServersTab::show_ping(const std::string& name, int ping) {
    const auto it = ping_rows_by_name_.find(name);
    if (it == ping_rows_by_name_.end()) return;
    const QString text = qs(catalogue::ping_text(ping));
    const PingState shown = std::string(catalogue::ping_state(ping)) == "fast" ? PingState::Fast : PingState::Slow;
    for (ServerRow* row : it->second) row->show_ping(text, shown);
}

}  // namespace kavri::connection
