// The connection tab: the power button with its glow, the connection
// information, the settings panel and the quick-connect panel.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "common/diagnostics.h"
#include "catalogue/country_names.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/shell/exit_hooks.h"
#include "kavrivpn/shell/styled_widgets.h"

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
#include <stdexcept>

using kavri::analytics::record_failure;

namespace {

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
    static const ButtonLook connected_look{"#FF4444", "#1E0E0E", "#251515", QColor(255, 68, 68, 35), QColor(255, 68, 68)};
    static const ButtonLook disconnected_look{"#00FFAB", "#0E2520", "#15302B", QColor(76, 238, 157, 135),
                                              QColor(0, 255, 171)};
    return connected ? connected_look : disconnected_look;
}

// A power image that exists but doesn't load counts as absent: the button
// then shows the text instead of an empty face.
QPixmap load_power_image() {
    if (!QFileInfo::exists(kPowerImage)) return {};
    return QPixmap(kPowerImage);
}

QPixmap tinted(const QPixmap& image, const QColor& colour) {
    const QPixmap scaled =
        image.scaled(kPowerIconSize, kPowerIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(scaled.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, scaled);
    // Opaque pixels take the colour, transparent ones stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    painter.end();
    return out;
}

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
    const QBrush& glow() const { return glow_; }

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

QPushButton* text_power_button() {
    auto* button = new QPushButton(kPowerText);
    QFont font = button->font();
    font.setPixelSize(48);
    button->setFont(font);
    return button;
}

// The label shows the country only; a code in any letter case.
QString country_label_of(const kavri::Json& server) {
    if (!server.is_object()) return {};
    const auto it = server.find("country");
    if (it == server.end() || !it->is_string()) return {};
    const QString code = QString::fromStdString(it->get<std::string>()).toUpper();
    return QString::fromStdString(kavri::catalogue::country_display_name(code.toStdString()));
}

QLabel* caption_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 500; color: #c0c0c0;"));
    return label;
}

QLabel* value_label(const QString& name, const QString& text, const char* colour) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; color: %1;").arg(QLatin1String(colour)));
    return label;
}

QHBoxLayout* info_row(QLabel* caption, QLabel* value) {
    auto* row = new QHBoxLayout();
    row->addWidget(caption);
    row->addStretch();
    row->addWidget(value);
    return row;
}

QCheckBox* setting_box(const QString& name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(false);
    box->setStyleSheet(QStringLiteral(
        "QCheckBox { font-size: 16px; color: #e0e0e0; spacing: 12px; }"
        "QCheckBox::indicator { width: 22px; height: 22px; border: 2px solid #d0d0d0; background: transparent; }"
        "QCheckBox::indicator:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 #d0d0d0, stop:1 #ffffff); border: 2px solid #e0e0e0; }"));
    return box;
}

QLabel* panel_title(const QString& text, int margin_below) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600; color: #e0e0e0; margin-bottom: %1px;")
                             .arg(margin_below));
    return label;
}

}  // namespace

QWidget* VPNClient::create_connection_tab() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("connection_tab"));
    QVBoxLayout* layout = lay_out_header_page(page, QStringLiteral("Подключение"), 25, false, connection_login_status,
                                              connection_logout_btn, &VPNClient::toggle_login_status);

    auto* main_container = new QHBoxLayout();
    main_container->setContentsMargins(0, 0, 0, 0);
    main_container->setSpacing(25);

    // Left column: the control panel, then the settings.
    auto* left_column = new QVBoxLayout();
    left_column->setContentsMargins(0, 0, 0, 0);
    left_column->setSpacing(20);

    auto* control_panel = new GlassPanel();
    control_panel->setObjectName(QStringLiteral("control_panel"));
    auto* control_layout = new QVBoxLayout(control_panel);
    control_layout->setContentsMargins(30, 30, 30, 30);
    control_layout->setSpacing(25);

    auto* button_area = new QVBoxLayout();
    button_area->setContentsMargins(0, 20, 0, 20);
    button_area->setSpacing(0);
    button_area->setAlignment(Qt::AlignCenter);

    glow_container = new GlowContainer();
    glow_container->setObjectName(QStringLiteral("glow_container"));
    glow_container->setFixedSize(kGlowSize, kGlowSize);
    glow_container->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* glow_layout = new QVBoxLayout(glow_container);
    glow_layout->setContentsMargins(0, 0, 0, 0);

    circular_power_button = create_circular_button();
    circular_power_button->setObjectName(QStringLiteral("circular_power_button"));
    circular_power_button->setCheckable(true);
    connect(circular_power_button, &QPushButton::clicked, this, [this] { toggle_connection(); });
    glow_layout->addWidget(circular_power_button, 0, Qt::AlignCenter);
    button_area->addWidget(glow_container, 0, Qt::AlignCenter);
    control_layout->addLayout(button_area);
    update_circular_button_style();

    auto* info = new QVBoxLayout();
    info->setSpacing(20);
    current_server_label = value_label(QStringLiteral("current_server_label"), QStringLiteral("Не выбран"), "#ffffff");
    connection_time_label = value_label(QStringLiteral("connection_time_label"), QStringLiteral("00:00:00"), "#ffffff");
    // Made after the first restyle, so it keeps this look until the first
    // connect or disconnect.
    vpn_status_text = value_label(QStringLiteral("vpn_status_text"), QStringLiteral("Неактивен"), "#FF4444");
    connect(connection_, &kavri::connection::ConnectionController::connection_time_changed, connection_time_label,
            [this](int seconds) { connection_time_label->setText(kavri::connection::connection_time_text(seconds)); });
    connect(connection_, &kavri::connection::ConnectionController::selected_server_changed, current_server_label,
            [this] { current_server_label->setText(country_label_of(*connection_->selected_server())); });
    connect(connection_, &kavri::connection::ConnectionController::state_changed, this,
            [this] { update_circular_button_style(); });
    info->addLayout(info_row(caption_label(QStringLiteral("Подключенный сервер:")), current_server_label));
    info->addLayout(info_row(caption_label(QStringLiteral("Время подключения:")), connection_time_label));
    info->addLayout(info_row(caption_label(QStringLiteral("Статус VPN:")), vpn_status_text));
    control_layout->addLayout(info);
    left_column->addWidget(control_panel);

    settings_panel = new GlassPanel();
    settings_panel->setObjectName(QStringLiteral("settings_panel"));
    auto* settings_layout = new QVBoxLayout(settings_panel);
    settings_layout->setContentsMargins(30, 25, 30, 25);
    settings_layout->setSpacing(20);
    settings_layout->addWidget(panel_title(QStringLiteral("Настройки"), 15));
    adblock_check = setting_box(QStringLiteral("adblock_check"), QStringLiteral("Блокировщик рекламы"));
    tun_mode_check = setting_box(QStringLiteral("tun_mode_check"), QStringLiteral("TUN режим"));
    block_domains_check =
        setting_box(QStringLiteral("block_domains_check"), QStringLiteral("Блокировка вредоносных доменов"));
    connect(adblock_check, &QCheckBox::stateChanged, this, [](int state) {
        kavri::analytics::record_event("adblock_toggled", {{"enabled", state == Qt::Checked}});
    });
    connect(tun_mode_check, &QCheckBox::stateChanged, connection_,
            [this](int state) { connection_->request_tun_mode(state == Qt::Checked); });
    connect(connection_, &kavri::connection::ConnectionController::tun_mode_refused, tun_mode_check, [this] {
        const QSignalBlocker blocker(tun_mode_check);
        tun_mode_check->setChecked(false);
    });
    connect(block_domains_check, &QCheckBox::stateChanged, this, [](int state) {
        kavri::analytics::record_event("block_domains_toggled", {{"enabled", state == Qt::Checked}});
    });
    settings_layout->addWidget(adblock_check);
    settings_layout->addWidget(tun_mode_check);
    settings_layout->addWidget(block_domains_check);
    settings_layout->addStretch();
    left_column->addWidget(settings_panel);

    // Right column: quick connect, filled by the server catalogue.
    auto* right_column = new QVBoxLayout();
    right_column->setContentsMargins(0, 0, 0, 0);
    auto* quick_panel = new GlassPanel();
    quick_panel->setObjectName(QStringLiteral("quick_connect_panel"));
    auto* quick_layout = new QVBoxLayout(quick_panel);
    quick_layout->setContentsMargins(30, 30, 30, 30);
    quick_layout->setSpacing(20);
    quick_layout->addWidget(panel_title(QStringLiteral("Быстрое подключение"), 20));
    auto* quick_container = new QWidget();
    quick_container->setObjectName(QStringLiteral("quick_connect_container"));
    quick_connect_layout = new QVBoxLayout(quick_container);
    quick_connect_layout->setContentsMargins(0, 0, 0, 0);
    quick_connect_layout->setSpacing(12);
    auto* loading = new QLabel(QStringLiteral("Загрузка серверов..."));
    loading->setObjectName(QStringLiteral("quick_connect_loading"));
    loading->setAlignment(Qt::AlignCenter);
    loading->setStyleSheet(QStringLiteral("font-size: 16px; color: #a0a0a0; padding: 20px;"));
    quick_connect_layout->addWidget(loading);
    quick_layout->addWidget(quick_container);
    quick_layout->addStretch();
    right_column->addWidget(quick_panel);

    main_container->addLayout(left_column, 1);
    main_container->addLayout(right_column, 1);
    layout->addLayout(main_container);
    layout->addStretch();
    return page;
}

QPushButton* VPNClient::create_circular_button(int size, int border_width) {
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
        kavri::write_line(std::string("Error creating circular button: ") + e.what());
        record_failure(e);
        return text_power_button();
    }
}

void VPNClient::update_circular_button_style() {
    // A disconnect run by the exit hooks leaves the look alone: the pixmap
    // cache the power image goes through may be gone by then.
    if (kavri::shell::process_exit_started()) return;
    try {
        const ButtonLook& look = look_for(connection_->is_connected());

        if (vpn_status_text) {
            const bool is_connected = connection_->is_connected();
            vpn_status_text->setText(is_connected ? QStringLiteral("Активен") : QStringLiteral("Неактивен"));
            vpn_status_text->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; color: %1;")
                                               .arg(is_connected ? QStringLiteral("#00FFAB") : QStringLiteral("#FFFFFF")));
        }

        if (glow_container) {
            const qreal centre = kGlowSize / 2.0;
            QRadialGradient glow(centre, centre, centre);
            glow.setColorAt(0, look.glow);
            glow.setColorAt(1, QColor(look.glow.red(), look.glow.green(), look.glow.blue(), 0));
            static_cast<GlowContainer*>(glow_container)->set_glow(QBrush(glow));
        }

        if (!circular_power_button) return;
        const bool shows_text = !circular_power_button->text().isEmpty();
        const QString sheet =
            QStringLiteral(
                "QPushButton { width: %1px; height: %1px; border: %2px solid %3; border-radius: %4px; "
                "background: qradialgradient(cx:0.3, cy:0.3, radius:1, fx:0.3, fy:0.3, stop:0 #0E0E0E, stop:1 #151515);%5 }"
                "QPushButton:hover { background: qradialgradient(cx:0.3, cy:0.3, radius:1, fx:0.3, fy:0.3, "
                "stop:0 %6, stop:1 %7); }")
                .arg(power_button_size_)
                .arg(power_button_border_)
                .arg(QLatin1String(look.ring))
                .arg(power_button_size_ / 2 + power_button_border_)
                .arg(shows_text ? QStringLiteral(" font-size: 48px;") : QString())
                .arg(QLatin1String(look.hover_from), QLatin1String(look.hover_to));
        circular_power_button->setStyleSheet(sheet);

        const QPixmap image = load_power_image();
        if (!image.isNull()) {
            circular_power_button->setIcon(QIcon(tinted(image, look.icon)));
            circular_power_button->setIconSize(QSize(kPowerIconSize, kPowerIconSize));
        }
    } catch (const std::exception& e) {
        kavri::write_line(std::string("Error updating circular button style: ") + e.what());
        record_failure(e);
    }
}
