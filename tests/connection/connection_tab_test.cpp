// The connection tab's widgets and looks, and the three setting boxes: the
// tab on its own, with the real engine, controller and catalogue.
#include "connection_tab_alone.h"
#include "kavrivpn/connection/counter_label.h"

#include <QCheckBox>
#include <QIcon>
#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QPaintEvent>
#include <QRadialGradient>
#include <QRegion>

#include <set>
#include <utility>

using namespace kavri::testing;
using kavri::Json;

namespace {

class ConnectionTab : public ConnectionTabAlone {};

QColor text_colour(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

// The ring is drawn as the button's border: sample it half-way down, just
// inside the left edge.
QColor ring_colour(QPushButton* button) {
    button->ensurePolished();
    button->resize(button->sizeHint());
    const QImage image = button->grab().toImage();
    return image.pixelColor(5 * image.width() / button->width(), image.height() / 2);
}

// The opaque pixels of the icon, all of one colour, and the transparent ones.
struct IconPixels {
    QColor opaque;
    int opaque_count = 0;
    int transparent_count = 0;
    bool uniform = true;
};

IconPixels icon_pixels(QPushButton* button) {
    IconPixels out;
    const QImage image = button->icon().pixmap(120, 120).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) {
                ++out.transparent_count;
            } else if (c.alpha() == 255) {
                if (out.opaque_count++ == 0) out.opaque = c;
                out.uniform = out.uniform && c.rgb() == out.opaque.rgb();
            }
        }
    }
    return out;
}

TEST_F(ConnectionTab, StatusLabelHasThreeLooks) {
    stage_core(Core::Devcore);
    make_ready_tab();
    EXPECT_EQ(label("vpn_status_text")->text(), "Неактивен");
    EXPECT_EQ(text_colour(label("vpn_status_text")), QColor("#FF4444"));

    press_power();
    ASSERT_TRUE(connection().is_connected());
    EXPECT_EQ(label("vpn_status_text")->text(), "Активен");
    EXPECT_EQ(text_colour(label("vpn_status_text")), QColor("#00FFAB"));

    press_power();
    EXPECT_EQ(label("vpn_status_text")->text(), "Неактивен");
    EXPECT_EQ(text_colour(label("vpn_status_text")), QColor("#FFFFFF"));
}

TEST_F(ConnectionTab, PowerButtonRingGlowAndTintFollowTheState) {
    stage_core(Core::Devcore);
    stage_power_image();
    make_ready_tab();
    QPushButton* button = power_button();
    ASSERT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(button->isCheckable());

    struct Look {
        QColor ring;
        QColor glow;
    };
    auto check = [&](const Look& look) {
        EXPECT_EQ(ring_colour(button), look.ring);
        const IconPixels icon = icon_pixels(button);
        EXPECT_GT(icon.opaque_count, 0);
        EXPECT_GT(icon.transparent_count, 0) << "transparency of power.png must stay";
        EXPECT_TRUE(icon.uniform);
        EXPECT_EQ(icon.opaque.rgb(), look.ring.rgb());
        // The glow alone, without the button: the state's colour at the
        // centre, nothing at the corners.
        QImage glow(240, 240, QImage::Format_ARGB32);
        glow.fill(Qt::transparent);
        widget("glow_container")->render(&glow, QPoint(), QRegion(), QWidget::RenderFlags());
        const QColor centre = glow.pixelColor(120, 120);
        EXPECT_NEAR(centre.red(), look.glow.red(), 2);
        EXPECT_NEAR(centre.green(), look.glow.green(), 2);
        EXPECT_NEAR(centre.blue(), look.glow.blue(), 2);
        EXPECT_NEAR(centre.alpha(), look.glow.alpha(), 2);
        EXPECT_EQ(glow.pixelColor(2, 2).alpha(), 0);

    };

    check({QColor(0, 255, 171), QColor(76, 238, 157, 135)});
    press_power();
    ASSERT_TRUE(connection().is_connected());
    check({QColor(255, 68, 68), QColor(255, 68, 68, 35)});
    press_power();
    check({QColor(0, 255, 171), QColor(76, 238, 157, 135)});
}

TEST_F(ConnectionTab, WithoutPowerImageTheButtonShowsTheBoltInBothStates) {
    stage_core(Core::Devcore);
    make_ready_tab();
    QPushButton* button = power_button();
    EXPECT_EQ(button->text(), "⚡");
    EXPECT_TRUE(button->icon().isNull());
    for (int round = 0; round < 2; ++round) {
        button->ensurePolished();
        EXPECT_EQ(button->font().pixelSize(), 48) << round;
        press_power();
    }
    EXPECT_FALSE(connection().is_connected());
}

TEST_F(ConnectionTab, BuildsEveryPartOfTheTab) {
    make_tab();
    tab->resize(1380, 700);
    tab->show();

    EXPECT_EQ(widget("glow_container")->size(), QSize(240, 240));
    EXPECT_EQ(label("current_server_label")->text(), "Не выбран");
    EXPECT_EQ(label("connection_time_label")->text(), "00:00:00");
    EXPECT_EQ(text_colour(label("current_server_label")), QColor("#ffffff"));

    auto* loading = widget("connection_tab")->findChild<QLabel*>("quick_connect_loading");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text(), "Загрузка серверов...");
    EXPECT_EQ(widget("quick_connect_container")->layout()->count(), 1);

    // The settings panel stands between the control panel and quick connect,
    // level with both (below the control panel the tab would outgrow the window).
    auto* control = widget("connection_tab")->findChild<QWidget*>("control_panel");
    auto* quick = widget("connection_tab")->findChild<QWidget*>("quick_connect_panel");
    ASSERT_NE(control, nullptr);
    ASSERT_NE(quick, nullptr);
    ASSERT_TRUE(widget("settings_panel")->isVisible());
    EXPECT_EQ(widget("settings_panel")->y(), control->y());
    EXPECT_GE(widget("settings_panel")->x(), control->x() + control->width());
    EXPECT_GE(quick->x(), widget("settings_panel")->x() + widget("settings_panel")->width());

    const std::pair<QCheckBox*, const char*> boxes[] = {
        {check_box("adblock_check"), "Блокировщик рекламы"},
        {check_box("tun_mode_check"), "TUN режим"},
        {check_box("block_domains_check"), "Блокировка вредоносных доменов"},
    };
    int previous_y = -1;
    for (const auto& [box, text] : boxes) {
        EXPECT_EQ(box->text(), QString::fromUtf8(text));
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(box->isVisible());
        EXPECT_GT(box->y(), previous_y);
        previous_y = box->y();
    }
}

TEST_F(ConnectionTab, TunModeIsReadAtTheNextConnect) {
    stage_core(Core::Devcore);
    make_ready_tab(true);
    ASSERT_TRUE(connection().has_admin_rights());
    ASSERT_TRUE(capture.has("admin_rights_checked"));

    // Switching while connected in proxy mode leaves that connection alone,
    // and its disconnect still switches the proxy off.
    press_power();
    ASSERT_EQ(proxy_mode(), "'manual'");
    check_box("tun_mode_check")->click();
    EXPECT_EQ(connection().mode(), "tun");
    EXPECT_EQ(capture.named("tun_mode_enabled")[0]["properties"]["has_admin"], true);
    EXPECT_EQ(proxy_mode(), "'manual'");
    press_power();
    EXPECT_EQ(proxy_mode(), "'none'");

    // The next connect runs in TUN mode: a core, and the system proxy on it
    // (the client captures no traffic of its own), as the box says.
    EXPECT_TRUE(check_box("tun_mode_check")->toolTip().contains(QStringLiteral("идёт через системный прокси")))
        << check_box("tun_mode_check")->toolTip().toStdString();
    capture.clear();
    press_power();
    EXPECT_TRUE(connection().is_connected());
    EXPECT_TRUE(capture.has("xray_started_tun"));
    EXPECT_TRUE(capture.has("tun_mode_system_proxy"));
    EXPECT_EQ(capture.named("vpn_started")[0]["properties"]["mode"], "tun");
    EXPECT_EQ(proxy_mode(), "'manual'");
    press_power();
    EXPECT_EQ(proxy_mode(), "'none'");

    check_box("tun_mode_check")->click();
    EXPECT_EQ(connection().mode(), "proxy");
    EXPECT_TRUE(capture.has("tun_mode_disabled"));
}

TEST_F(ConnectionTab, RecordedOnlyBoxesRecordTheirState) {
    make_tab();
    capture.clear();
    check_box("adblock_check")->click();
    check_box("block_domains_check")->click();
    check_box("adblock_check")->click();
    const auto adblock = capture.named("adblock_toggled");
    ASSERT_EQ(adblock.size(), 2u);
    EXPECT_EQ(adblock[0]["properties"]["enabled"], true);
    EXPECT_EQ(adblock[1]["properties"]["enabled"], false);
    const auto domains = capture.named("block_domains_toggled");
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0]["properties"]["enabled"], true);
    EXPECT_EQ(connection().mode(), "proxy");
}

}  // namespace

namespace {

// The window areas that paint events ask to be painted, in window
// coordinates, while it is installed.
class PaintedArea : public QObject {
public:
    explicit PaintedArea(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintedArea() override { qApp->removeEventFilter(this); }
    QRegion area;
    std::set<QString> widgets;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->window() == &window_) {
                area += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&window_, QPoint(0, 0)));
                widgets.insert(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                              : widget->objectName());
            }
        }
        return false;
    }

private:
    QWidget& window_;
};

}  // namespace

// A second of a connection may only repaint the counter: a relayout or a
// restyle would repaint most of the window every second while connected.
TEST_F(ConnectionTab, EachSecondRepaintsOnlyTheTimeLabel) {
    stage_core(Core::Devcore);
    make_ready_tab();
    tab->resize(1400, 800);
    tab->show();
    press_power();
    ASSERT_TRUE(connection().is_connected());
    connection_timer()->stop();  // the test runs the seconds itself
    // The connect's restyle takes several rounds of posted work to be
    // painted (polish, layout, paint); none of it may count as a second's.
    for (int i = 0; i < 30; ++i) QApplication::processEvents();

    auto* time_label = label("connection_time_label");
    const QRect label_area(time_label->mapTo(tab.get(), QPoint(0, 0)), time_label->size());
    // Texts of other widths too: the minutes and hours change as well.
    const std::pair<int, const char*> seconds_then_text[] = {
        {1, "00:00:01"}, {10, "00:00:11"}, {48, "00:00:59"}, {3540, "00:59:59"}, {1, "01:00:00"}};
    for (const auto& [seconds, text] : seconds_then_text) {
        SCOPED_TRACE(text);
        PaintedArea painted(*tab);
        tick(seconds);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();

        EXPECT_EQ(time_label->text(), text);
        EXPECT_FALSE(painted.area.isEmpty()) << "the counter was not repainted";
        EXPECT_TRUE(painted.area.subtracted(QRegion(label_area)).isEmpty())
            << "painted " << painted.area.boundingRect().width() << "x" << painted.area.boundingRect().height()
            << " at " << painted.area.boundingRect().x() << "," << painted.area.boundingRect().y()
            << "; the label is " << label_area.width() << "x" << label_area.height() << " at " << label_area.x() << ","
            << label_area.y() << "; widgets: " << painted.widgets.size();
    }
    press_power();
}

// Out of sight (another tab current, the window hidden) the tab rests the
// counter; shown again it catches up from the clock.
TEST_F(ConnectionTab, TheCounterRestsWhileTheTabIsHidden) {
    stage_core(Core::Devcore);
    make_ready_tab();
    tab->show();
    press_power();
    ASSERT_TRUE(connection().is_connected());
    EXPECT_TRUE(connection_timer()->isActive());
    tab->hide();
    EXPECT_FALSE(connection_timer()->isActive());
    *counter_clock_ms += 61'000;
    tab->show();
    EXPECT_TRUE(connection_timer()->isActive());
    EXPECT_EQ(label("connection_time_label")->text(), "00:01:01");
    press_power();
}

// The counter keeps one size while its texts keep their length, and every
// text of that length fits whole; a longer text (the hours gain a digit)
// gives it the size for that length.
TEST(CounterLabel, KeepsOneSizePerLengthThatFitsEveryText) {
    kavri::connection::CounterLabel label(QStringLiteral("00:00:00"));
    label.setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    label.ensurePolished();
    const auto fits = [&label] {
        return label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width();
    };
    const QSize eight_characters = label.size();
    for (const char* text : {"00:00:01", "11:11:11", "88:88:88", "44:04:40", "99:59:59"}) {
        SCOPED_TRACE(text);
        label.setText(QString::fromLatin1(text));
        EXPECT_EQ(label.size(), eight_characters);
        EXPECT_EQ(label.minimumSize(), label.maximumSize());
        EXPECT_TRUE(fits());
    }
    for (const char* text : {"100:00:00", "888:88:88", "1000:00:00"}) {
        SCOPED_TRACE(text);
        label.setText(QString::fromLatin1(text));
        EXPECT_GT(label.width(), eight_characters.width());
        EXPECT_TRUE(fits());
    }
}
