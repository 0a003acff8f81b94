// What the window draws at its default 1400 x 800: sizes and colours read off
// the built widgets and off their rendered pixels, with the fonts the
// install script brings.

#include "kavrivpn/kit/main_style.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "support/find_widget.h"
#include "support/shown_tooltip.h"
#include "support/test_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kavri::testing;
using kavri::Json;

namespace {

Json server(const std::string& name, const std::string& country) {
    return Json{{"name", name}, {"country", country}, {"ip_address", "127.0.0.1"}, {"connection_speed", 1000}};
}

// Every country of the name table once, "UK" for the longest name, and one
// code without a flag file (the test's working directory has no flags).
Json all_countries() {
    Json list = Json::array();
    for (const char* code : {"US", "UK", "DE", "NL", "SE", "FI", "FR", "AT"}) list.push_back(server(code, code));
    return list;
}

// The first column, from the left, in which a pixel of the rectangle is
// brighter than `level` on every channel; -1 when none is.
int first_bright_column(const QImage& image, const QRect& area, int level) {
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > level && c.green() > level && c.blue() > level) return x;
        }
    }
    return -1;
}

class WindowDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
        window = std::make_unique<VPNClient>(collab.bundle());
        window->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    void sign_in_with_servers(const Json& servers) {
        window->apply_signed_in_layout(VPNClient::ConnectionTab);
        window->catalogue().handle_servers_response(servers);
        settle();
    }
    // The widget as the window draws it, on the window's own ground.
    QImage rendered(QWidget* widget) {
        return window->grab(QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size())).toImage();
    }
    QScrollArea* frame() { return qobject_cast<QScrollArea*>(window->centralWidget()); }
    void expect_no_scroll_range(const char* what) {
        ASSERT_NE(frame(), nullptr);
        EXPECT_EQ(frame()->verticalScrollBar()->maximum(), 0)
            << what << ": the window scrolls; content " << frame()->widget()->height() << " px tall in a "
            << frame()->viewport()->height() << " px view";
        EXPECT_EQ(frame()->horizontalScrollBar()->maximum(), 0)
            << what << ": content " << frame()->widget()->width() << " px wide";
    }

    QTemporaryDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    TestCollaborators collab;
    std::unique_ptr<VPNClient> window;
};

TEST_F(WindowDrawing, OpensAtItsDefaultSizeWithNothingToScroll) {
    EXPECT_EQ(window->size(), QSize(1400, 800));
    expect_no_scroll_range("guest layout");
}

TEST_F(WindowDrawing, EverySignedInTabShowsWholeWithoutTheWindowScrolling) {
    sign_in_with_servers(all_countries());
    for (int index : {2, 3, 4, 5}) {
        window_tabs(*window)->setCurrentIndex(index);
        settle();
        expect_no_scroll_range(window_tabs(*window)->tabText(index).toStdString().c_str());
    }
    // The settings panel is part of the tab, reachable without scrolling.
    auto* tun = named<QCheckBox>(*named<QWidget>(*window, "connection_tab"), "tun_mode_check");
    ASSERT_NE(tun, nullptr);
    window_tabs(*window)->setCurrentIndex(2);
    settle();
    EXPECT_TRUE(tun->isVisible());
    const QRect in_view(tun->mapTo(frame()->viewport(), QPoint(0, 0)), tun->size());
    EXPECT_TRUE(frame()->viewport()->rect().contains(in_view)) << "TUN box at y " << in_view.y();
}

TEST_F(WindowDrawing, SignUpCardStaysWholeWithItsLongestValidationMessage) {
    window_tabs(*window)->setCurrentIndex(0);
    settle();
    auto* card = named<QWidget>(*window, "signup_tab_card");
    auto* title = named<QWidget>(*window, "signup_tab_title");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(title, nullptr);
    // With the room for it, the card has its full air: 60 px above it in the
    // page, 50 px above its title.
    EXPECT_EQ(card->geometry().top() - card->parentWidget()->contentsRect().top(), 60);
    EXPECT_EQ(title->y(), 50);

    auto* submit = named<QPushButton>(*window, "signup_button");
    ASSERT_NE(submit, nullptr);
    submit->click();  // three empty fields: three lines of messages
    settle();
    auto* error = named<QLabel>(*window, "signup_error_label");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(error->isVisible());
    ASSERT_EQ(error->text().count('\n'), 2);
    expect_no_scroll_range("sign-up with its error shown");

    auto* link = named<QPushButton>(*window, "switch_to_login_button");
    ASSERT_NE(link, nullptr);
    const QRect card_in_view(card->mapTo(frame()->viewport(), QPoint(0, 0)), card->size());
    EXPECT_TRUE(frame()->viewport()->rect().contains(card_in_view))
        << "card " << card_in_view.top() << ".." << card_in_view.bottom() << " in a view of "
        << frame()->viewport()->height();
    // The link row keeps the card's 40 px bottom margin below it.
    EXPECT_GE(card->height() - link->mapTo(card, QPoint(0, link->height())).y(), 40);
}

TEST_F(WindowDrawing, FormSeparatorsAreTheTranslucentWhiteLineOnTheCard) {
    for (const char* page : {"signup_tab", "login_tab"}) {
        const std::string prefix(page);
        window_tabs(*window)->setCurrentIndex(tab_index_of(*window, page));
        settle();
        auto* card = named<QWidget>(*window, (prefix + "_card").c_str());
        auto* line = named<QWidget>(*window, (prefix + "_card_separator").c_str());
        ASSERT_NE(card, nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->height(), 1);
        const QImage image = rendered(card);
        const QPoint middle = line->mapTo(card, QPoint(line->width() / 2, 0));
        // rgba(255, 255, 255, 0.3) over the card's #191919.
        const int expected = qRound(0.3 * 255 + 0.7 * 0x19);
        const QColor drawn = image.pixelColor(middle);
        for (int channel : {drawn.red(), drawn.green(), drawn.blue()}) EXPECT_NEAR(channel, expected, 3) << page;
    }
}

TEST_F(WindowDrawing, ConnectButtonsKeepTheirFixedSizes) {
    sign_in_with_servers(all_countries());
    struct Case {
        int tab;
        const char* button;
        QSize size;
    };
    for (const Case& c : {Case{2, "quick_server_connect_button", {130, 45}}, Case{3, "server_connect_button", {130, 50}}}) {
        window_tabs(*window)->setCurrentIndex(c.tab);
        settle();
        const auto buttons = window_tabs(*window)->widget(c.tab)->findChildren<QPushButton*>(c.button);
        ASSERT_FALSE(buttons.isEmpty()) << c.button;
        for (QPushButton* button : buttons) EXPECT_EQ(button->size(), c.size) << c.button;
    }
}

TEST_F(WindowDrawing, CodeBoxOfAServerWithoutFlagIsDrawnWholeWithItsBorder) {
    sign_in_with_servers(Json::array({server("pl-1", "PL")}));
    window_tabs(*window)->setCurrentIndex(3);
    settle();
    QWidget* row = named<QWidget>(*window, "servers_tab")->findChild<QWidget*>("server_row");
    ASSERT_NE(row, nullptr);
    const QImage image = rendered(row);
    // The row's layout starts at 20, 15; the 40 x 30 box is centred in the
    // row's 40 px of height.
    const int top = (row->height() - 30) / 2;
    const QRect box(20, top, 40, 30);
    // Its 1 px border is rgba(255, 255, 255, 0.3) over the box's own
    // translucent ground: clearly lighter than the row around it.
    const QColor outside = image.pixelColor(box.left() - 3, box.center().y());
    for (const QPoint& edge : {QPoint(box.left(), box.center().y()), QPoint(box.right(), box.center().y()),
                               QPoint(box.center().x() - 12, box.top()), QPoint(box.center().x() - 12, box.bottom())}) {
        EXPECT_GT(image.pixelColor(edge).red(), outside.red() + 40)
            << "no border at " << edge.x() << "," << edge.y();
    }
    // Inside the border the ground shows, beyond the 28 x 18 contents.
    const QColor padding = image.pixelColor(box.left() + 2, box.top() + 2);
    EXPECT_GT(padding.red(), outside.red() + 5);
}

TEST_F(WindowDrawing, LongestCountryNameFitsItsFixedWidths) {
    sign_in_with_servers(Json::array({server("uk-1", "UK")}));
    auto* quick = named<QLabel>(*named<QWidget>(*window, "connection_tab"), "quick_server_country");
    ASSERT_NE(quick, nullptr);
    ASSERT_EQ(quick->text(), "Великобритания");
    EXPECT_LE(QFontMetrics(quick->font()).horizontalAdvance(quick->text()), quick->contentsRect().width())
        << "in " << QFontInfo(quick->font()).family().toStdString();
    EXPECT_TRUE(quick->toolTip().isEmpty());

    window_tabs(*window)->setCurrentIndex(3);
    settle();
    QWidget* row = named<QWidget>(*window, "servers_tab")->findChild<QWidget*>("server_row");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->toolTip().isEmpty()) << "the servers tab cut the name";
}

TEST_F(WindowDrawing, HugeServerNameAndCountryLeaveTheConnectButtonsInView) {
    const std::string huge(10 * 1024, 'W');
    sign_in_with_servers(Json::array({server(huge, huge)}));
    window->select_server(server(huge, huge));
    settle();

    auto* value = named<QLabel>(*named<QWidget>(*window, "connection_tab"), "current_server_label");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text().size(), int(huge.size()));
    EXPECT_EQ(shown_tooltip(*value), value->text());
    auto* quick_country = named<QLabel>(*named<QWidget>(*window, "connection_tab"), "quick_server_country");
    ASSERT_NE(quick_country, nullptr);
    EXPECT_EQ(shown_tooltip(*quick_country).toStdString(), huge);

    struct Case {
        int tab;
        const char* button;
    };
    for (const Case& c : {Case{2, "quick_server_connect_button"}, Case{3, "server_connect_button"}}) {
        window_tabs(*window)->setCurrentIndex(c.tab);
        settle();
        expect_no_scroll_range(c.button);
        auto* button = window_tabs(*window)->widget(c.tab)->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        const QRect in_view(button->mapTo(frame()->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(frame()->viewport()->rect().contains(in_view))
            << c.button << " at x " << in_view.x() << " in a view " << frame()->viewport()->width() << " wide";
    }
    QWidget* row = named<QWidget>(*window, "servers_tab")->findChild<QWidget*>("server_row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(shown_tooltip(*row).toStdString(), huge);
}

// A cut text's tooltip shows the whole text as it stands, markup and all.
TEST_F(WindowDrawing, TooltipsOfCutTextsShowMarkupLiterally) {
    const std::string marked = "<b>bold</b><img src=\"/etc/passwd\"><a href=\"file:///etc/passwd\">x</a>" +
                               std::string(300, 'W');
    sign_in_with_servers(Json::array({server(marked, marked)}));
    window->select_server(server(marked, marked));
    settle();
    // An unknown country shows as its code, in capitals: tags and all.
    const std::string shown = QString::fromStdString(marked).toUpper().toStdString();
    auto* value = named<QLabel>(*named<QWidget>(*window, "connection_tab"), "current_server_label");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(shown_tooltip(*value).toStdString(), shown);
    auto* quick_country = named<QLabel>(*named<QWidget>(*window, "connection_tab"), "quick_server_country");
    ASSERT_NE(quick_country, nullptr);
    EXPECT_EQ(shown_tooltip(*quick_country).toStdString(), shown);
    window_tabs(*window)->setCurrentIndex(3);
    settle();
    QWidget* row = named<QWidget>(*window, "servers_tab")->findChild<QWidget*>("server_row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(shown_tooltip(*row).toStdString(), shown);
}

TEST_F(WindowDrawing, PanelTitlesLineUpWithTheContentBelowThem) {
    sign_in_with_servers(Json::array({server("pl-1", "PL")}));
    struct Case {
        const char* panel;
        const char* title;
        const char* content;
    };
    for (const Case& c : {Case{"settings_panel", "settings_title", "adblock_check"},
                          Case{"quick_connect_panel", "quick_connect_title", "quick_server_flag"}}) {
        auto* panel = named<QWidget>(*named<QWidget>(*window, "connection_tab"), c.panel);
        auto* title = named<QWidget>(*named<QWidget>(*window, "connection_tab"), c.title);
        auto* content = named<QWidget>(*named<QWidget>(*window, "connection_tab"), c.content);
        ASSERT_TRUE(panel && title && content) << c.panel;
        const QImage image = rendered(panel);
        const QRect title_area(title->mapTo(panel, QPoint(0, 0)), title->size());
        const QRect content_area(content->mapTo(panel, QPoint(0, 0)), content->size());
        const int title_x = first_bright_column(image, title_area, 0xa0);
        // The check box's indicator border (#d0d0d0), the code box's border.
        const int content_x = first_bright_column(image, content_area, 0x30);
        ASSERT_GE(title_x, 0) << c.title;
        ASSERT_GE(content_x, 0) << c.content;
        // A glyph's own side bearing is all that may stand between them.
        EXPECT_NEAR(title_x, content_x, 3) << c.panel;
    }
}

TEST_F(WindowDrawing, TrayMenuIsDark) {
    auto* menu = named<QMenu>(*window, "tray_menu");
    ASSERT_NE(menu, nullptr);
    menu->ensurePolished();
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    const QColor ground = image.pixelColor(image.width() - 3, image.height() / 2);
    EXPECT_LT(ground.lightness(), 50) << ground.name().toStdString();
    // The item texts are light on it.
    bool light_text = false;
    for (int x = 0; x < image.width() && !light_text; ++x) {
        for (int y = 0; y < image.height() && !light_text; ++y) light_text = image.pixelColor(x, y).lightness() > 200;
    }
    EXPECT_TRUE(light_text);
}

// The style sheets name the interface family itself, not a family the
// system lacks: each new size of a missing family is first looked up, then
// sorted through fontconfig's fallbacks before a font is found.
TEST(InterfaceFont, IsInstalledUnderTheNameTheStyleSheetsGive) {
    const QString family = kavri::shell::interface_font_family();
    EXPECT_TRUE(QFontDatabase().families().contains(family)) << family.toStdString();
    EXPECT_TRUE(kavri::shell::main_style_sheet().contains(QStringLiteral("font-family: '%1'").arg(family)));
    QFont font(family);
    font.setPixelSize(14);
    EXPECT_EQ(QFontInfo(font).family(), family);
}

}  // namespace
