// The quick-connect rows on the connection tab and what every row's connect
// button does.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "catalogue/country_names.h"
#include "catalogue/catalogue_rules.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/shell/palette.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <random>

using kavri::Json;
using kavri::write_line;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;
namespace catalogue = kavri::catalogue;

namespace {

// Worn by the flag label only when no picture file exists for the code. One arg() call fills both
// places: %1 is the border colour, %2 the text colour.
const QString FLAG_TEXT_STYLE = QStringLiteral(
    "border: 1px solid %1; padding: 8px; font-size: 14px; font-weight: 600; color: %2;"
    " background: rgb(35, 35, 35);")
    .arg(QLatin1String(kavri::palette::BRAND_GREEN), QLatin1String(kavri::palette::TEXT_WHITE));
const QString COUNTRY_STYLE = QStringLiteral("font-size: 16px; font-weight: 500; color: #d0d0d0;");
// The first argument fills both uses of %1, so the border keeps its colour and 2px width on hover
// and only the background changes.
const QString CONNECT_STYLE = QStringLiteral(
    "QPushButton { font-size: 14px; font-weight: 600; border: 2px solid %1;"
    " background: rgba(35, 35, 35, 0.1); padding: 0px; margin: 0px; }"
    " QPushButton:hover { background: %2; border: 2px solid %1; }")
    .arg(QLatin1String(kavri::palette::BRAND_GREEN), QLatin1String(kavri::palette::BRAND_GREEN_HOVER));

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Hands every widget of the layout, last first, to deferred deletion.
void discard_widgets(QLayout* layout) {
    // Counting down keeps i valid while takeAt shortens the layout: with three items it takes 2,
    // 1, then 0.
    for (int i = layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = layout->takeAt(i);
        // An item doesn't own its widget, so each is released separately. Deferring the widget's
        // deletion lets a button whose click is still being handled, and the record its handler
        // holds, outlive that click.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

// The fallback covers a missing key and a record that is no object. A key that is present wins
// whatever its value, null included.
Json value_or(const Json& record, const char* key, Json fallback) {
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end()) return *it;
    }
    return fallback;
}

}  // namespace

// Empties the layout first, so a repeated call replaces the rows instead of adding to them. An
// exception is logged and recorded but not passed on; rows added before it stay.
void VPNClient::update_quick_connect_servers() {
    try {
        if (!quick_connect_layout) return;
        discard_widgets(quick_connect_layout);
        if (servers_data.empty()) {
            auto* label = new QLabel(QStringLiteral("Серверы недоступны"));
            label->setObjectName(QStringLiteral("quick_connect_unavailable"));
            label->setStyleSheet(QStringLiteral("font-size: 14px; color: #a0a0a0;"));
            label->setAlignment(Qt::AlignCenter);
            quick_connect_layout->addWidget(label);
            return;
        }
        // Seeded once, on the first non-empty list; later calls continue the same sequence instead
        // of restarting it.
        static std::mt19937 engine{std::random_device{}()};
        for (size_t index : catalogue::sample_indices(servers_data.size(), catalogue::QUICK_CONNECT_ROWS, engine)) {
            quick_connect_layout->addWidget(create_quick_server(servers_data[index]));
        }
    } catch (const std::exception& e) {
        write_line(std::string("Error updating quick connect servers: ") + e.what());
        record_failure(e);
    }
}

// The row is returned without a parent, so the caller must place it in a layout or own it.
QWidget* VPNClient::create_quick_server(const Json& server) {
    std::string code = catalogue::country_code(server);
    // Changes only the local code, which picks the flag file and the country name; the record
    // passed on by the button keeps "UK".
    if (code == "UK") code = "GB";

    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("quick_server_row"));
    row->setFixedHeight(70);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(15, 10, 15, 10);
    layout->setSpacing(20);

    auto* flag = new QLabel(row);
    flag->setObjectName(QStringLiteral("quick_server_flag"));
    const QString flag_file = qs(catalogue::flag_path(code));
    if (QFileInfo::exists(flag_file)) {
        // Fits the picture within 45x35 without distortion: a 90x60 file becomes 45x30.
        flag->setPixmap(QPixmap(flag_file).scaled(45, 35, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        flag->setText(code.empty() ? QStringLiteral("??") : qs(code));
        flag->setFixedSize(45, 35);
        flag->setAlignment(Qt::AlignCenter);
        flag->setStyleSheet(FLAG_TEXT_STYLE);
    }
    layout->addWidget(flag);

    auto* country = new QLabel(qs(catalogue::country_display_name(code)), row);
    country->setObjectName(QStringLiteral("quick_server_country"));
    country->setFixedWidth(120);
    country->setStyleSheet(COUNTRY_STYLE);
    layout->addWidget(country);

    // Takes up the spare width, which keeps the button at the row's far end.
    layout->addStretch();
    auto* button = new QPushButton(QStringLiteral("Подключиться"), row);
    button->setObjectName(QStringLiteral("quick_server_connect_button"));
    button->setFixedSize(130, 45);
    button->setStyleSheet(CONNECT_STYLE);
    // Captures the record by value, so the click still has this row's server after servers_data is
    // replaced.
    connect(button, &QPushButton::clicked, this, [this, server] { select_server_and_redirect(server); });
    layout->addWidget(button);
    return row;
}

// Records the choice, selects the server, shows the connection tab, and starts a connection only
// if none was up at the click.
void VPNClient::select_server_and_redirect(const Json& server) {
    record_event("server_selected", Json{{"server_name", value_or(server, "name", "unknown")},
                                         {"country", value_or(server, "country", "unknown")},
                                         {"speed", value_or(server, "connection_speed", 0)}});
    // Pressed while connected, select_server already moves the connection to
    // this server; toggling after it would take that connection down again.
    const bool was_connected = connection_->is_connected();
    select_server(server);
    tabs->setCurrentIndex(ConnectionTab);
    // Tests the state read before select_server, since that call can itself change the connection.
    if (!was_connected) toggle_connection();
}
