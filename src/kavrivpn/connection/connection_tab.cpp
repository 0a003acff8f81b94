#include "kavrivpn/connection/connection_tab.h"

#include "analytics/analytics.h"
#include "catalogue/country_names.h"
#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "analytics/failure_report.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/counter_label.h"
#include "kavrivpn/connection/quick_connect_panel.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/connection/settings_placement.h"
#include "kavrivpn/kit/elided_label.h"
#include "kavrivpn/kit/exit_hooks.h"
#include "kavrivpn/kit/palette.h"
#include "kavrivpn/kit/shipped_picture.h"
#include "kavrivpn/kit/tab_header.h"
#include "kavrivpn/kit/styled_widgets.h"

#include <QCheckBox>
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>

namespace kavri::connection {

// The glow behind the power button. The container's own style sheet
// ("background: transparent") resets the palette's background and the
// automatic filling whenever the style is recomputed (first polish, a new
// parent), so the container paints the glow brush itself as well.
class GlowContainer : public QWidget {
public:
    void set_glow(const QBrush& glow) {
        glow_ = glow;
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, glow);
        setPalette(palette);
        setAutoFillBackground(true);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Only where the automatic filling no longer draws it.
        if (autoFillBackground() && palette().brush(QPalette::Window) == glow_) return;
        QPainter painter(this);
        painter.fillRect(rect(), glow_);
    }

private:
    QBrush glow_{Qt::NoBrush};
};

namespace {

using palette::ALERT_RED;
using palette::POWER_GREEN;
using palette::TEXT_CAPTION;
using palette::TEXT_LIGHT;
using palette::TEXT_SOFT;
using palette::TEXT_WHITE;

const QString kPowerImage = QStringLiteral("power.png");
const QString kPowerText = QStringLiteral("⚡");
constexpr int kPowerIconSize = 120;
constexpr int kGlowSize = 240;

struct ButtonLook {
    const char* ring;
    const char* hover_from;
    const char* hover_to;
    QColor glow;
    QColor icon;
};

const ButtonLook& look_for(bool connected) {
    static const ButtonLook connected_look{ALERT_RED, "#1E0E0E", "#251515", QColor(255, 68, 68, 35),
                                           QColor(ALERT_RED)};
    static const ButtonLook disconnected_look{POWER_GREEN, "#0E2520", "#15302B", QColor(76, 238, 157, 135),
                                              QColor(POWER_GREEN)};
    return connected ? connected_look : disconnected_look;
}

// A power image that exists but doesn't load counts as absent: the button
// then shows the text instead of an empty face.
// Already at the icon's size in the screen's device pixels.
QPixmap load_power_image() {
    if (!QFileInfo::exists(kPowerImage)) return {};
    return kavri::shell::shipped_picture_at(kPowerImage, QSize(kPowerIconSize, kPowerIconSize),
                                            kavri::shell::screen_ratio());
}

QPixmap tinted(const QPixmap& image, const QColor& colour) {
    // Painted pixel for pixel; the screen's ratio is put back at the end.
    QPixmap device = image;
    device.setDevicePixelRatio(1.0);
    QPixmap out(device.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, device);
    // Opaque pixels take the colour, transparent ones stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    painter.end();
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QPushButton* text_power_button() {
    auto* button = new QPushButton(kPowerText);
    QFont font = button->font();
    font.setPixelSize(48);
    button->setFont(font);
    return button;
}

QString value_style(const char* colour) {
    return QStringLiteral("font-size: 18px; font-weight: 600; color: %1;").arg(QLatin1String(colour));
}

QLabel* caption_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("font-size: 18px; font-weight: 500; color: %1;").arg(QLatin1String(TEXT_CAPTION)));
    return label;
}

// Values end in "…" rather than widen the panel: a long country from the
// service must not push the quick-connect buttons out of view.
shell::ElidedLabel* value_label(const QString& name, const QString& text, const char* colour) {
    auto* label = new shell::ElidedLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setObjectName(name);
    label->setStyleSheet(value_style(colour));
    return label;
}

QHBoxLayout* info_row(QLabel* caption, QLabel* value) {
    auto* row = new QHBoxLayout();
    row->addWidget(caption);
    row->addStretch();
    // The value takes the room it needs up to what the row has left.
    row->addWidget(value, 1);
    return row;
}

QCheckBox* setting_box(const QString& name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(false);
    box->setStyleSheet(
        QStringLiteral(
            "QCheckBox { font-size: 16px; color: %1; spacing: 12px; }"
            "QCheckBox::indicator { width: 22px; height: 22px; border: 2px solid %2; background: transparent; }"
            "QCheckBox::indicator:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
            "stop:0 %2, stop:1 %3); border: 2px solid %1; }")
            .arg(QLatin1String(TEXT_LIGHT), QLatin1String(TEXT_SOFT), QLatin1String(TEXT_WHITE)));
    return box;
}

// `indent` moves the title to where the panel's content starts. A label
// whose sheet gives it a box model would otherwise indent its text by half an
// "x" of its own accord.
QLabel* panel_title(const QString& name, const QString& text, int margin_below, int indent) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setIndent(indent);
    label->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600; color: %1; margin-bottom: %2px;")
                             .arg(QLatin1String(TEXT_LIGHT))
                             .arg(margin_below));
    return label;
}

// The label shows the country only; a code in any letter case.
QString country_label_of(const Json& server) {
    if (!server.is_object()) return {};
    const auto it = server.find("country");
    if (it == server.end() || !it->is_string()) return {};
    const QString code = QString::fromStdString(it->get<std::string>()).toUpper();
    // An unknown code is shown as the service sent it.
    return QString::fromStdString(display_text(catalogue::country_display_name(code.toStdString())));
}

}  // namespace

ConnectionTab::ConnectionTab(ConnectionController& controller, ServerCatalogue& catalogue, QWidget* parent,
                             shell::Wiring wiring)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("connection_tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 30);
    layout->setSpacing(25);
    header_ = shell::create_tab_header(layout, QStringLiteral("Подключение"), false);
    connect(header_.logout_button, &QPushButton::clicked, this, &ConnectionTab::logout_requested);

    auto* main_container = new QHBoxLayout();
    main_container->setContentsMargins(0, 0, 0, 0);
    main_container->setSpacing(25);

    // Left column: the control panel.
    auto* left_column = new QVBoxLayout();
    left_column->setContentsMargins(0, 0, 0, 0);
    left_column->setSpacing(20);

    auto* control_panel = new GlassPanel(this);
    control_panel->setObjectName(QStringLiteral("control_panel"));
    auto* control_layout = new QVBoxLayout(control_panel);
    control_layout->setContentsMargins(30, 30, 30, 30);
    control_layout->setSpacing(25);

    auto* button_area = new QVBoxLayout();
    button_area->setContentsMargins(0, 20, 0, 20);
    button_area->setSpacing(0);
    button_area->setAlignment(Qt::AlignCenter);

    glow_ = new GlowContainer();
    glow_->setObjectName(QStringLiteral("glow_container"));
    glow_->setFixedSize(kGlowSize, kGlowSize);
    glow_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* glow_layout = new QVBoxLayout(glow_);
    glow_layout->setContentsMargins(0, 0, 0, 0);

    power_button_ = create_circular_button();
    power_button_->setObjectName(QStringLiteral("circular_power_button"));
    power_button_->setCheckable(true);
    connect(power_button_, &QPushButton::clicked, &controller_, [this] { controller_.toggle_connection(); });
    glow_layout->addWidget(power_button_, 0, Qt::AlignCenter);
    button_area->addWidget(glow_, 0, Qt::AlignCenter);
    control_layout->addLayout(button_area);
    update_circular_button_style();

    auto* info = new QVBoxLayout();
    info->setSpacing(20);
    server_label_ = value_label(QStringLiteral("current_server_label"), QStringLiteral("Не выбран"), TEXT_WHITE);
    time_label_ = new CounterLabel(QStringLiteral("00:00:00"));
    time_label_->setObjectName(QStringLiteral("connection_time_label"));
    time_label_->setStyleSheet(value_style(TEXT_WHITE));
    // Made after the first restyle, so it keeps this look until the first
    // connect or disconnect.
    status_label_ = value_label(QStringLiteral("vpn_status_text"), QStringLiteral("Неактивен"), ALERT_RED);
    info->addLayout(info_row(caption_label(QStringLiteral("Подключенный сервер:")), server_label_));
    auto* time_row = new QHBoxLayout();
    time_row->addWidget(caption_label(QStringLiteral("Время подключения:")));
    time_row->addStretch(1);
    time_row->addWidget(time_label_);
    info->addLayout(time_row);
    info->addLayout(info_row(caption_label(QStringLiteral("Статус VPN:")), status_label_));
    control_layout->addLayout(info);
    left_column->addWidget(control_panel);

    auto* settings_panel = new GlassPanel(this);
    settings_panel->setObjectName(QStringLiteral("settings_panel"));
    auto* settings_layout = new QVBoxLayout(settings_panel);
    settings_layout->setContentsMargins(30, 25, 30, 25);
    settings_layout->setSpacing(20);
    settings_layout->addWidget(panel_title(QStringLiteral("settings_title"), QStringLiteral("Настройки"), 15, 0));
    auto* adblock_check = setting_box(QStringLiteral("adblock_check"), QStringLiteral("Блокировщик рекламы"));
    tun_mode_check_ = setting_box(QStringLiteral("tun_mode_check"), QStringLiteral("TUN режим"));
    // The client sets up no TUN device of its own: TUN mode carries the
    // traffic through the system proxy like proxy mode, and says so.
    tun_mode_check_->setToolTip(QStringLiteral(
        "В TUN режиме ядро VPN запускается с правами администратора, а трафик, как и в обычном режиме, "
        "идёт через системный прокси."));
    auto* block_domains_check =
        setting_box(QStringLiteral("block_domains_check"), QStringLiteral("Блокировка вредоносных доменов"));
    // The two toggles are only recorded: the core configuration is the same
    // whatever they say.
    connect(adblock_check, &QCheckBox::stateChanged, this, [](int state) {
        analytics::record_event("adblock_toggled", {{"enabled", state == Qt::Checked}});
    });
    connect(tun_mode_check_, &QCheckBox::stateChanged, &controller_,
            [this](int state) { controller_.request_tun_mode(state == Qt::Checked); });
    connect(block_domains_check, &QCheckBox::stateChanged, this, [](int state) {
        analytics::record_event("block_domains_toggled", {{"enabled", state == Qt::Checked}});
    });
    settings_layout->addWidget(adblock_check);
    settings_layout->addWidget(tun_mode_check_);
    settings_layout->addWidget(block_domains_check);
    settings_layout->addStretch();
    // The settings stand in a column of their own between the two where the
    // tab is wide enough (SettingsPlacement).
    auto* settings_column = new QVBoxLayout();
    settings_column->setContentsMargins(0, 0, 0, 0);
    settings_column->addWidget(settings_panel);

    // Right column: quick connect, filled by the server catalogue.
    auto* right_column = new QVBoxLayout();
    right_column->setContentsMargins(0, 0, 0, 0);
    auto* quick_panel = new GlassPanel(this);
    quick_panel->setObjectName(QStringLiteral("quick_connect_panel"));
    auto* quick_layout = new QVBoxLayout(quick_panel);
    quick_layout->setContentsMargins(30, 30, 30, 30);
    quick_layout->setSpacing(20);
    // The rows start their flags 15 px inside; so does the title.
    quick_layout->addWidget(
        panel_title(QStringLiteral("quick_connect_title"), QStringLiteral("Быстрое подключение"), 20, 15));
    quick_connect_ = new QuickConnectPanel(catalogue, quick_panel);
    quick_layout->addWidget(quick_connect_);
    quick_layout->addStretch();
    right_column->addWidget(quick_panel);

    main_container->addLayout(left_column, 1);
    main_container->addLayout(settings_column, 0);
    main_container->addLayout(right_column, 1);
    layout->addLayout(main_container);
    layout->addStretch();
    placement_ = new SettingsPlacement(*this, *layout, *control_panel, *settings_panel, *quick_panel, *left_column,
                                       *settings_column, main_container->spacing());

    if (wiring == shell::Wiring::Own) {
        shell::Follow<ConnectionTab> own(*this);
        follow(own, controller_, catalogue);
    }
}

void ConnectionTab::follow(shell::Follow<ConnectionTab>& follow, ConnectionController& controller,
                           ServerCatalogue& catalogue) {
    follow.on(&controller, &ConnectionController::state_changed, &ConnectionTab::update_circular_button_style);
    follow.on(&controller, &ConnectionController::connection_time_changed, &ConnectionTab::show_connection_time);
    follow.on(&controller, &ConnectionController::selected_server_changed, &ConnectionTab::show_selected_server);
    follow.on(&controller, &ConnectionController::tun_mode_refused, &ConnectionTab::uncheck_tun_mode);
    follow.on(&catalogue, &ServerCatalogue::servers_replaced,
              [](ConnectionTab& tab) { tab.quick_connect()->update_quick_connect_servers(); });
}

void ConnectionTab::show_connection_time(int seconds) { time_label_->setText(connection_time_text(seconds)); }

void ConnectionTab::uncheck_tun_mode() {
    const QSignalBlocker blocker(tun_mode_check_);
    tun_mode_check_->setChecked(false);
}

ConnectionTab::~ConnectionTab() {
    // QWidget's destructor hides a tab that is its own window, after this
    // class's members are gone: the placement must not arrange it then.
    removeEventFilter(placement_);
}

QSize ConnectionTab::minimumSizeHint() const { return placement_->narrowest_size(); }

void ConnectionTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    controller_.set_counter_shown(true);
}

void ConnectionTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    controller_.set_counter_shown(false);
}

void ConnectionTab::show_selected_server() {
    if (const auto& server = controller_.selected_server()) server_label_->setText(country_label_of(*server));
}

QPushButton* ConnectionTab::create_circular_button(int size, int border_width) {
    try {
        power_button_size_ = size;
        power_button_border_ = border_width;
        const QPixmap image = load_power_image();
        QPushButton* button = nullptr;
        if (!image.isNull()) {
            button = new QPushButton();
            button->setIcon(QIcon(image));
            button->setIconSize(QSize(kPowerIconSize, kPowerIconSize));
        } else {
            button = text_power_button();
        }
        button->setCursor(Qt::PointingHandCursor);
        return button;
    } catch (const std::exception& e) {
        report_failure("Error creating circular button", e);
        return text_power_button();
    }
}

void ConnectionTab::update_circular_button_style() {
    // A disconnect run by the exit hooks leaves the look alone: the pixmap
    // cache the power image goes through may be gone by then.
    if (kavri::shell::process_exit_started()) return;
    try {
        const bool connected = controller_.is_connected();
        const ButtonLook& look = look_for(connected);

        if (status_label_) {
            status_label_->setText(connected ? QStringLiteral("Активен") : QStringLiteral("Неактивен"));
            status_label_->setStyleSheet(value_style(connected ? POWER_GREEN : TEXT_WHITE));
        }

        const qreal centre = kGlowSize / 2.0;
        QRadialGradient glow(centre, centre, centre);
        glow.setColorAt(0, look.glow);
        glow.setColorAt(1, QColor(look.glow.red(), look.glow.green(), look.glow.blue(), 0));
        glow_->set_glow(QBrush(glow));

        const bool shows_text = !power_button_->text().isEmpty();
        const QString sheet =
            QStringLiteral(
                // outline: the Windows style would draw a dotted focus frame
                // round the ring once it was clicked.
                "QPushButton { width: %1px; height: %1px; border: %2px solid %3; border-radius: %4px; outline: none; "
                "background: qradialgradient(cx:0.3, cy:0.3, radius:1, fx:0.3, fy:0.3, stop:0 #0E0E0E, stop:1 #151515);%5 }"
                "QPushButton:hover { background: qradialgradient(cx:0.3, cy:0.3, radius:1, fx:0.3, fy:0.3, "
                "stop:0 %6, stop:1 %7); }")
                .arg(power_button_size_)
                .arg(power_button_border_)
                .arg(QLatin1String(look.ring))
                .arg(power_button_size_ / 2 + power_button_border_)
                .arg(shows_text ? QStringLiteral(" font-size: 48px;") : QString())
                .arg(QLatin1String(look.hover_from), QLatin1String(look.hover_to));
        power_button_->setStyleSheet(sheet);

        QIcon& icon = power_icons_[connected ? 1 : 0];
        if (icon.isNull()) {
            const QPixmap image = load_power_image();
            if (!image.isNull()) icon = QIcon(tinted(image, look.icon));
        }
        if (!icon.isNull()) {
            power_button_->setIcon(icon);
            power_button_->setIconSize(QSize(kPowerIconSize, kPowerIconSize));
        }
    } catch (const std::exception& e) {
        report_failure("Error updating circular button style", e);
    }
}

}  // namespace kavri::connection
