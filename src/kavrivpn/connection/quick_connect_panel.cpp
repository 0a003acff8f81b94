/*
 * Rebuilds a column of server rows from a random sample of the catalogue's list. A refresh first
 * empties the layout, then adds either one notice that no servers are available or a row for each
 * sampled index. A row carries its own copy of its server record, and its button sends that copy
 * out through server_chosen; the panel itself connects to nothing. Nothing here listens to the
 * catalogue, so the owner has to call the refresh when the list changes.
 */
#include "kavrivpn/connection/quick_connect_panel.h"

#include "analytics/analytics.h"
#include "catalogue/catalogue_rules.h"
#include "catalogue/country_names.h"
#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/kit/elided_label.h"
#include "kavrivpn/kit/palette.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace kavri::connection {
namespace {

using palette::BRAND_GREEN;
using palette::BRAND_GREEN_HOVER;
using palette::TEXT_MUTED;
using palette::TEXT_SOFT;
using palette::TEXT_WHITE;

QString flag_text_style() {
    return QStringLiteral(
               "border: 1px solid %1; padding: 8px; font-size: 14px; font-weight: 600; color: %2;"
               " background: rgb(35, 35, 35);")
        .arg(QLatin1String(BRAND_GREEN), QLatin1String(TEXT_WHITE));
}

// With no padding, 126 + 2 + 2 gives the button's 130 width and 41 + 2 + 2 its 45 height. A change
// of border width or fixed size has to change these minimums too.
QString connect_style() {
    return QStringLiteral(
               // The window's sheet gives every button a minimum of 140 x 45
               // for its contents box; with the 2 px border that would widen
               // the fixed 130 x 45, so the row's button sets its own.
               "QPushButton { font-size: 14px; font-weight: 600; border: 2px solid %1; min-width: 126px; min-height: 41px;"
               " background: rgba(35, 35, 35, 0.1); padding: 0px; margin: 0px; }"
               " QPushButton:hover { background: %2; border: 2px solid %1; }")
        .arg(QLatin1String(BRAND_GREEN), QLatin1String(BRAND_GREEN_HOVER));
}

// Every text of a row may come from the service: nothing of it may reorder
// or hide what the row shows.
QString qs(const std::string& text) { return QString::fromStdString(kavri::display_text(text)); }

// Hands every widget of the layout, last first, to deferred deletion.
void discard_widgets(QLayout* layout) {
    // Going from the end keeps the remaining indexes valid, since takeAt closes the gap it leaves.
    for (int i = layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = layout->takeAt(i);
        // Deferred, because the refresh could be reached from a click on one of these rows, whose
        // button must outlive its own signal.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        // takeAt gives up ownership of the item; deleting it leaves the widget alone.
        delete item;
    }
}

}  // namespace

QuickConnectPanel::QuickConnectPanel(ServerCatalogue& catalogue, QWidget* parent)
    : QWidget(parent), catalogue_(catalogue) {
    setObjectName(QStringLiteral("quick_connect_container"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    auto* loading = new QLabel(QStringLiteral("Загрузка серверов..."));
    loading->setTextFormat(Qt::PlainText);
    loading->setObjectName(QStringLiteral("quick_connect_loading"));
    loading->setAlignment(Qt::AlignCenter);
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: %1; padding: 20px;").arg(QLatin1String(TEXT_MUTED)));
    // It sits in the same layout as the rows, so the first refresh removes it without special
    // handling.
    layout_->addWidget(loading);
}

void QuickConnectPanel::update_quick_connect_servers() {
    try {
        // The old rows go before the new list is read: after a failure the panel keeps just the
        // rows added up to then, and none of the former list.
        discard_widgets(layout_);
        const Json& servers = catalogue_.servers();
        if (servers.empty()) {
            auto* label = new QLabel(QStringLiteral("Серверы недоступны"));
            label->setTextFormat(Qt::PlainText);
            label->setObjectName(QStringLiteral("quick_connect_unavailable"));
            label->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(QLatin1String(TEXT_MUTED)));
            label->setAlignment(Qt::AlignCenter);
            layout_->addWidget(label);
            return;
        }
        // The engine is a member and keeps its state, so repeated refreshes of one list go on
        // drawing instead of repeating the first sample.
        for (size_t index : catalogue::sample_indices(servers.size(), catalogue::QUICK_CONNECT_ROWS, engine_)) {
            layout_->addWidget(create_quick_server(servers[index]));
        }
    } catch (const std::exception& e) {
        report_failure("Error updating quick connect servers", e);
    }
}

// The row is returned without a parent; adding it to the panel's layout gives it one.
QWidget* QuickConnectPanel::create_quick_server(const Json& server) {
    std::string code = catalogue::country_code(server);
    // The flag cache stores this country's picture as "gb", so the code is changed before the
    // picture's path and the name are looked up.
    if (code == "UK") code = "GB";

    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("quick_server_row"));
    row->setFixedHeight(70);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(15, 10, 15, 10);
    layout->setSpacing(20);

    auto* flag = new QLabel(row);
    flag->setTextFormat(Qt::PlainText);
    flag->setObjectName(QStringLiteral("quick_server_flag"));
    const QString flag_file = qs(catalogue::flag_path(code));
    // Checked at each build, so a flag file that appears later is picked up by the next refresh.
    if (QFileInfo::exists(flag_file)) {
        // The aspect ratio is kept, so a 40 x 30 flag becomes 45 x 33: the width reaches its limit
        // first.
        flag->setPixmap(QPixmap(flag_file).scaled(45, 35, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        flag->setText(code.empty() ? QStringLiteral("??") : qs(code));
        flag->setFixedSize(45, 35);
        flag->setAlignment(Qt::AlignCenter);
        flag->setStyleSheet(flag_text_style());
    }
    layout->addWidget(flag);

    auto* country = new shell::ElidedLabel(qs(catalogue::country_display_name(code)), row);
    country->setObjectName(QStringLiteral("quick_server_country"));
    country->setFixedWidth(120);
    country->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: %1;").arg(QLatin1String(TEXT_SOFT)));
    layout->addWidget(country);

    // Takes up the spare width, which keeps the button at the right edge.
    layout->addStretch();
    auto* button = new QPushButton(QStringLiteral("Подключиться"), row);
    button->setObjectName(QStringLiteral("quick_server_connect_button"));
    button->setFixedSize(130, 45);
    button->setStyleSheet(connect_style());
    // The record is captured by value: `server` refers into the catalogue's list, which a new
    // reply replaces while this row may still be on screen.
    connect(button, &QPushButton::clicked, this, [this, server] { emit server_chosen(server); });
    layout->addWidget(button);
    return row;
}

}  // namespace kavri::connection
