#include "kavrivpn/connection/servers_tab.h"

#include "analytics/analytics.h"
#include "catalogue/catalogue_rules.h"
#include "catalogue/country_names.h"
#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/connection/servers_tab_row.h"
#include "kavrivpn/kit/palette.h"
#include "kavrivpn/kit/tab_header.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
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

// What a row shows of its server.
struct RowContent {
    const RowFlag& flag;
    QString country;
    QString speed;
};

RowContent row_content(ServerRowLook& look, const Json& server) {
    const std::string code = catalogue::country_code(server);
    return RowContent{look.flag(code), qs(catalogue::country_display_name(code)),
                      qs(catalogue::speed_text(server) + " Мбит/с")};
}

// A failure that is no std::exception, reported as such.
void report_unknown(const char* context) {
    write_line(std::string(context) + ": unknown error");
    analytics::record_failure("unknown", "unknown error");
}

}  // namespace

ServersTab::ServersTab(ServerCatalogue& catalogue, QWidget* parent, shell::Wiring wiring)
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
    loading->setTextFormat(Qt::PlainText);
    loading->setObjectName(QStringLiteral("servers_loading_label"));
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(QLatin1String(TEXT_MUTED)));
    loading->setAlignment(Qt::AlignCenter);
    servers_layout_->addWidget(loading);

    scroll->setWidget(content);
    layout->addWidget(scroll);

    if (wiring == shell::Wiring::Own) {
        shell::Follow<ServersTab> own(*this);
        follow(own, catalogue_);
    }
}

ServersTab::~ServersTab() = default;

void ServersTab::follow(shell::Follow<ServersTab>& follow, ServerCatalogue& catalogue) {
    follow.on(&catalogue, &ServerCatalogue::servers_replaced, &ServersTab::update_servers_tab);
    follow.on(&catalogue, &ServerCatalogue::ping_measured, &ServersTab::show_ping);
}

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
        const catalogue::RegionGroups groups = catalogue::group_by_region(servers);
        std::string titles;
        for (const auto& group : groups) {
            titles += titles.empty() ? "'" : ", '";
            titles += group.first + "'";
        }
        write_line("Grouped servers into regions: [" + titles + "]");

        remove_loose_items();
        row_look_ = std::make_shared<ServerRowLook>(servers_layout_->parentWidget());
        // Per box, the first row made for this list; the rows before it are reused.
        std::vector<size_t> first_new_row(groups.size(), 0);
        for (size_t i = 0; i < groups.size(); ++i) {
            const auto& [region, members] = groups[i];
            if (i < region_boxes_.size()) {
                first_new_row[i] = refill_region_box(region_boxes_[i], region, members);
            } else {
                region_boxes_.push_back(create_region_box(region, members));
            }
            index_ping_rows(region_boxes_[i], members);
        }
        while (region_boxes_.size() > groups.size()) {
            discard_region_box(region_boxes_.back());
            region_boxes_.pop_back();
        }
        keep_keyboard_order(first_new_row);
        servers_layout_->addStretch();
        settle_servers_layout();
        write_line("Servers tab updated successfully");
    } catch (const std::exception& e) {
        discard_all_rows();
        report_failure("Error updating servers tab", e);
    } catch (...) {
        discard_all_rows();
        report_unknown("Error updating servers tab");
    }
}

// What the list's layout holds after its boxes: the loading label before
// the first list, the stretch that closes a list.
void ServersTab::remove_loose_items() {
    while (static_cast<size_t>(servers_layout_->count()) > region_boxes_.size()) {
        QLayoutItem* item = servers_layout_->takeAt(servers_layout_->count() - 1);
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

ServersTab::RegionBox ServersTab::create_region_box(const std::string& region, const std::vector<const Json*>& members) {
    // Widgets made inside their final parent take its style at birth;
    // made apart and added later, each one's style is redone then.
    RegionBox made;
    made.box = new QGroupBox(qs(region), servers_layout_->parentWidget());
    made.box->setObjectName(QStringLiteral("server_region_group"));
    auto* box_layout = new QVBoxLayout(made.box);
    box_layout->setContentsMargins(15, 25, 15, 15);
    box_layout->setSpacing(10);
    made.rows.reserve(members.size());
    for (const Json* server : members) {
        ServerRow* row = create_server_item(*server, made.box);
        box_layout->addWidget(row);
        made.rows.push_back(row);
    }
    servers_layout_->addWidget(made.box);
    // Shown now, with all its rows, rather than by the layout's posted show.
    made.box->show();
    return made;
}

// The box of the list replaced takes this region: its rows show the new
// servers in turn, rows it lacks are added, rows left over are deleted.
size_t ServersTab::refill_region_box(RegionBox& region_box, const std::string& region,
                                     const std::vector<const Json*>& members) {
    const QString title = qs(region);
    if (region_box.box->title() != title) region_box.box->setTitle(title);
    QLayout* box_layout = region_box.box->layout();
    const size_t kept = std::min(region_box.rows.size(), members.size());
    for (size_t i = 0; i < kept; ++i) show_server(region_box.rows[i], *members[i]);
    while (region_box.rows.size() > members.size()) {
        ServerRow* row = region_box.rows.back();
        region_box.rows.pop_back();
        delete box_layout->takeAt(box_layout->count() - 1);
        server_of_row_.erase(row);
        // Not drawn again while it waits for its deletion.
        row->hide();
        row->deleteLater();
    }
    if (members.size() == kept) return kept;
    // A row shown in a visible box lays the box out at once, all its rows:
    // with the layout off that is done once, after the last new row.
    box_layout->setEnabled(false);
    for (size_t i = kept; i < members.size(); ++i) {
        ServerRow* row = create_server_item(*members[i], region_box.box);
        box_layout->addWidget(row);
        row->show();
        region_box.rows.push_back(row);
    }
    box_layout->setEnabled(true);
    box_layout->activate();
    return kept;
}

// The Tab key goes through the connect buttons in list order. A new widget
// joins the window's focus chain at its end: a row added to a reused box
// would come after the rows of every box below it.
void ServersTab::keep_keyboard_order(const std::vector<size_t>& first_new_row) {
    QWidget* previous = nullptr;
    for (size_t i = 0; i < region_boxes_.size(); ++i) {
        const std::vector<ServerRow*>& rows = region_boxes_[i].rows;
        for (size_t r = 0; r < rows.size(); ++r) {
            QWidget* button = rows[r]->connect_button();
            if (previous && r >= first_new_row[i]) QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}

void ServersTab::discard_region_box(RegionBox& region_box) {
    for (ServerRow* row : region_box.rows) server_of_row_.erase(row);
    region_box.rows.clear();
    servers_layout_->removeWidget(region_box.box);
    region_box.box->hide();
    region_box.box->deleteLater();
}

// A list that could not be shown leaves the tab empty.
void ServersTab::discard_all_rows() {
    ping_rows_by_name_.clear();
    for (RegionBox& region_box : region_boxes_) discard_region_box(region_box);
    region_boxes_.clear();
    remove_loose_items();
}

// Only the first row of a name in a group shows that name's ping.
void ServersTab::index_ping_rows(const RegionBox& region_box, const std::vector<const Json*>& members) {
    std::unordered_map<std::string, bool> named_in_group;
    named_in_group.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string name = catalogue::server_name(*members[i]);
        if (named_in_group.emplace(name, true).second) ping_rows_by_name_[name].push_back(region_box.rows[i]);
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

ServerRow* ServersTab::create_server_item(const Json& server, QWidget* parent) {
    const RowContent content = row_content(*row_look_, server);
    auto* row = new ServerRow(row_look_, content.flag, content.country, content.speed, parent);
    remember_server(row, server);
    // The row's record at the time of the press: a reused row chooses the
    // server it shows now.
    connect(row->connect_button(), &QPushButton::clicked, this, [this, row] {
        const auto it = server_of_row_.find(row);
        if (it == server_of_row_.end()) return;
        const Json chosen = it->second;
        emit server_chosen(chosen);
    });
    return row;
}

void ServersTab::show_server(ServerRow* row, const Json& server) {
    const RowContent content = row_content(*row_look_, server);
    row->show_server(row_look_, content.flag, content.country, content.speed);
    remember_server(row, server);
}

void ServersTab::remember_server(ServerRow* row, const Json& server) {
    row->setProperty("server_name", qs(catalogue::server_name(server)));
    server_of_row_[row] = server;
}

void ServersTab::show_ping(const std::string& name, int ping) {
    const auto it = ping_rows_by_name_.find(name);
    if (it == ping_rows_by_name_.end()) return;
    const QString text = qs(catalogue::ping_text(ping));
    const PingState shown = std::string(catalogue::ping_state(ping)) == "fast" ? PingState::Fast : PingState::Slow;
    for (ServerRow* row : it->second) row->show_ping(text, shown);
}

}  // namespace kavri::connection
