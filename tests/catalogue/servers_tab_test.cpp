// The servers tab and the quick-connect rows in the window: their looks on
// the window's sheet, the tab switches, the keyboard and the pointer.
#include "catalogue/catalogue_test_support.h"
#include "catalogue/servers_tab_fixture.h"
#include "flag_images.h"
#include "kavrivpn/connection/servers_tab_row.h"
#include "support/event_capture.h"
#include "support/find_widget.h"
#include "support/test_paths.h"
#include "support/test_window.h"

#include <QScrollArea>
#include <QFontMetrics>
#include <QImage>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <deque>
#include <functional>
#include <set>

using namespace kavri::testing;
using kavri::Json;
using kavri::connection::PingState;
using kavri::connection::RowPart;
using kavri::connection::ServerRow;

namespace {

class ServersTab : public ServersTabFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
        auto bundle = collab.bundle();
        bundle.ping_jitter = ping_jitter();
        bundle.catalogue_delay = catalogue_delay();
        window = std::make_unique<VPNClient>(bundle);
        window->apply_signed_in_layout(VPNClient::ConnectionTab);
    }
    void TearDown() override {
        // The engine doesn't end its core when destroyed; the cleanup does.
        if (window && staged) window->cleanup();
        window.reset();
        leave_run_folder();
    }

    kavri::connection::ServerCatalogue& catalogue() const override { return window->catalogue(); }
    kavri::connection::ConnectionController& connection() const override { return window->connection(); }
    QTabWidget* tabs() const { return named<QTabWidget>(*window, "tabs"); }
    QLayout* servers_layout() const override {
        return named<QWidget>(*tab_page(*window, VPNClient::ServersTab), "servers_content")->layout();
    }
    QLayout* quick_connect_layout() const override {
        return named<QWidget>(*window, "quick_connect_container")->layout();
    }
    void set_subscription_link(const std::string& link) override { window->session().set_subscription_link(link); }

    std::unique_ptr<ScopedWorkingDirectory> cwd;
    TestCollaborators collab;
    // Declared last so that it is destroyed first: the callbacks it was given use `offsets`,
    // `pending` and `now_ms`, which must outlive it.
    std::unique_ptr<VPNClient> window;
};

TEST_F(ServersTab, RowsWithoutFlagFileShowTheirCode) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("uk-1", "uk"), server("pl-1", "PL")}));
    // Delivers the posted layout requests, so that the parts have their final rectangles before
    // they are measured.
    QCoreApplication::sendPostedEvents();
    const auto r = all_rows();
    ASSERT_EQ(r.size(), 2u);
    // The lower-case "uk" of the record is shown in capitals, but the servers tab does not turn it
    // into GB.
    EXPECT_EQ(part_text(r[0], RowPart::Flag), "UK");
    EXPECT_EQ(row_of(r[0])->part_rect(RowPart::Flag).size(), QSize(40, 30));
    EXPECT_TRUE(row_of(r[0])->flag_picture().isNull());
    EXPECT_EQ(part_text(r[1], RowPart::Flag), "PL");
    EXPECT_EQ(part_text(r[1], RowPart::Country), "PL");

    // A set, because the quick-connect rows are drawn at random and their order is not fixed.
    std::set<QString> quick_flags;
    for (QWidget* q : quick_rows()) quick_flags.insert(child_text(q, "quick_server_flag"));
    EXPECT_EQ(quick_flags, (std::set<QString>{"GB", "PL"})) << "quick-connect rows turn UK into GB";
}

// Pixels of exactly this colour drawn in one part of a shown row: the core of
// the glyphs is drawn in the text colour itself.
int pixels_of(ServerRow* row, RowPart part, const QColor& colour) {
    // grab() renders the widget into a pixmap, so the result does not depend on what covers the
    // window on the screen. The fixed pixel format gives pixel() plain colour values.
    const QImage image = row->grab(row->part_rect(part)).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Thin stems of small text are rarely covered whole by one
            // pixel: a pixel counts when it is within a few steps of the colour.
            const QColor c(image.pixel(x, y));
            // The tolerance is small beside the distance between the two ping colours: #3cd2a0 and
            // #f1a500 differ by 181 in red alone.
            constexpr int kNear = 16;
            count += std::abs(c.red() - colour.red()) <= kNear && std::abs(c.green() - colour.green()) <= kNear &&
                             std::abs(c.blue() - colour.blue()) <= kNear
                         ? 1
                         : 0;
        }
    }
    return count;
}

TEST_F(ServersTab, PingTextAndColour) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("a", "DE")}));
    QCoreApplication::sendPostedEvents();
    ServerRow* row = row_of(all_rows().at(0));
    // The row starts in the measuring colour, before any result has arrived.
    EXPECT_EQ(row->ping_colour(), QColor("#ffff00")) << "while measuring";
    EXPECT_GT(pixels_of(row, RowPart::Ping, QColor("#ffff00")), 0);

    struct Case { int ping; const char* text; const char* colour; const char* other; };
    // The pairs sit on the two borders: 59 and 60 for the colour, 998 and 999 for the text. A
    // time-out keeps the colour of a slow ping.
    for (const Case& c : {Case{59, "59мс", "#3cd2a0", "#f1a500"}, Case{60, "60мс", "#f1a500", "#3cd2a0"},
                          Case{998, "998мс", "#f1a500", "#3cd2a0"}, Case{999, "Таймаут", "#f1a500", "#3cd2a0"}}) {
        catalogue().update_ping_display("a", c.ping);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(row->text(RowPart::Ping), c.text) << c.ping;
        EXPECT_EQ(row->ping_colour(), QColor(c.colour)) << c.ping;
        EXPECT_GT(pixels_of(row, RowPart::Ping, QColor(c.colour)), 0) << c.ping;
        // Finding none of the other colour, nor of the yellow below, shows that the new text
        // replaced the old one and was not painted over it.
        EXPECT_EQ(pixels_of(row, RowPart::Ping, QColor(c.other)), 0) << c.ping;
        EXPECT_EQ(pixels_of(row, RowPart::Ping, QColor("#ffff00")), 0) << c.ping;
        // Showing a ping also stores it, so the display and the table stay in step.
        EXPECT_EQ(catalogue().pings().get("a"), c.ping);
    }
}

TEST_F(ServersTab, RowPartsAreDrawnInTheirColours) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    // No flag file is written in this test, so the row for "PL" has to draw its code.
    catalogue().handle_servers_response(Json::array({server("a", "DE"), server("b", "PL")}));
    QCoreApplication::sendPostedEvents();
    ServerRow* row = row_of(all_rows().at(0));
    EXPECT_EQ(row->text(RowPart::PingCaption), "Пинг");
    EXPECT_EQ(row->text(RowPart::SpeedCaption), "Скорость");
    const std::vector<std::pair<RowPart, const char*>> cases{{RowPart::Country, "#e0e0e0"},
                                                             {RowPart::PingCaption, "#a0a0a0"},
                                                             {RowPart::SpeedCaption, "#a0a0a0"},
                                                             {RowPart::Speed, "#ffffff"}};
    for (const auto& [part, colour] : cases) {
        EXPECT_GT(pixels_of(row, part, QColor(colour)), 0) << static_cast<int>(part);
    }
    // Without a flag file the code is drawn white in its box.
    ServerRow* coded = row_of(all_rows().at(1));
    EXPECT_GT(pixels_of(coded, RowPart::Flag, QColor("#ffffff")), 0);
    // The speed block sits right of the ping block, the button at the far right.
    EXPECT_LT(row->part_rect(RowPart::Ping).right(), row->part_rect(RowPart::Speed).left());
    // QRect::right() is the last column inside the rectangle, left + width - 1. A margin of 20
    // pixels therefore ends the button at width - 20 - 1.
    EXPECT_EQ(row->connect_button()->geometry().right(), row->width() - 20 - 1);
}

// A row lays out its own parts: each ping text gives the ping block the
// width a label styled by the list's sheet would take, and the speed block
// follows it, as it does while measuring.
TEST_F(ServersTab, EachPingTextMovesTheSpeedBlockToItsWidth) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("a", "DE")}));
    QCoreApplication::sendPostedEvents();
    ServerRow* row = row_of(all_rows().at(0));
    auto* content = named<QWidget>(*window, "servers_content");
    // Measures a real label as the reference for the painted text. As a child of the list's
    // content it comes under the same style sheets, and its name is set before it is polished,
    // because the sheet's rules select by name.
    auto label_width = [content](const char* name, const QString& text) {
        QLabel label(text, content);
        label.setObjectName(QLatin1String(name));
        label.ensurePolished();
        return label.sizeHint().width();
    };
    const int caption = label_width("server_caption", QStringLiteral("Пинг"));
    const QRect button = row->connect_button()->geometry();
    // Collects the distinct left edges of the speed block, to prove that it really moved.
    std::set<int> speed_places;
    for (const auto& [ping, text] : std::vector<std::pair<int, QString>>{
             {-1, QStringLiteral("Измерение...")}, {7, QStringLiteral("7мс")}, {998, QStringLiteral("998мс")},
             {999, QStringLiteral("Таймаут")}, {59, QStringLiteral("59мс")}}) {
        // The entry with -1 stands for the state before any ping: nothing is updated and the
        // measuring text is checked as it is.
        if (ping >= 0) catalogue().update_ping_display("a", ping);
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(row->text(RowPart::Ping), text);
        // The block is as wide as the wider of caption and value, so a text narrower than "Пинг"
        // leaves it at the caption's width.
        const int block = std::max(caption, label_width("ping_value", text));
        const QRect shown = row->part_rect(RowPart::Ping);
        EXPECT_EQ(shown.width(), block) << text.toStdString();
        EXPECT_EQ(row->part_rect(RowPart::PingCaption).width(), block) << text.toStdString();
        // The speed block starts 20 pixels after the ping block, however wide that block is.
        EXPECT_EQ(row->part_rect(RowPart::Speed).left(), shown.left() + block + 20) << text.toStdString();
        // The button stays where it was while the speed block moves.
        EXPECT_EQ(row->connect_button()->geometry(), button) << text.toStdString();
        speed_places.insert(row->part_rect(RowPart::Speed).left());
    }
    // Short texts may share the caption's width, so not all five need to differ, but three places
    // rule out a fixed position.
    EXPECT_GE(speed_places.size(), 3u) << "the texts are of different widths";
    EXPECT_EQ(button.size(), QSize(130, 50));
}

TEST_F(ServersTab, ConnectButtonSelectsRedirectsAndConnects) {
    stage_connection();
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    // No name, no country: only the address a connection needs.
    Json bare = Json{{"ip_address", "127.0.0.9"}};
    catalogue().handle_servers_response(Json::array({server("uk-1", "uk"), bare}));
    // The rows are read once and used for both clicks: selecting a server does not rebuild the
    // list.
    auto r = all_rows();
    // click() runs the button's handlers before it returns, so event, tab and connection can be
    // checked without waiting.
    r[0]->findChild<QPushButton*>("server_connect_button")->click();

    auto selected = capture.named("server_selected");
    ASSERT_EQ(selected.size(), 1u);
    // The event carries the country as the record spells it, "uk", not the capitals shown in the
    // row.
    EXPECT_EQ(properties_of(selected[0], {"server_name", "country", "speed"}), (Json{{"server_name", "uk-1"}, {"country", "uk"}, {"speed", 1000}}));
    EXPECT_EQ(tabs()->currentIndex(), VPNClient::ConnectionTab);
    EXPECT_TRUE(connection().is_connected());
    EXPECT_EQ((*connection().selected_server())["name"], "uk-1");

    // Pressed while connected: it ends connected to the new server.
    capture.clear();
    r[1]->findChild<QPushButton*>("server_connect_button")->click();
    selected = capture.named("server_selected");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(properties_of(selected[0], {"server_name", "country", "speed"}), (Json{{"server_name", "unknown"}, {"country", "unknown"}, {"speed", 0}}));
    EXPECT_TRUE(connection().is_connected());
    EXPECT_EQ(connection().selected_server_ip(), "127.0.0.9");
    EXPECT_EQ(*connection().selected_server(), bare);
    EXPECT_EQ(capture.named("vpn_stopped").size(), 1u);
    // The core's own output events arrive from its reader thread at any
    // moment; only the controller's starts and stops are ordered here.
    std::vector<std::string> controller;
    // Keeps only the two event names whose order is certain.
    for (const auto& n : capture.names()) {
        if (n == "vpn_started" || n == "vpn_stopped") controller.push_back(n);
    }
    ASSERT_FALSE(controller.empty());
    // Finding the start last rules out a click that simply toggled the running connection off.
    EXPECT_EQ(controller.back(), "vpn_started") << "no stop after the reconnect";
}

TEST_F(ServersTab, QuickConnectButtonUsesItsRecord) {
    // With a single server the random draw has only one outcome, so row 0 must be this record.
    catalogue().handle_servers_response(Json::array({server("only", "NL", "127.0.0.4")}));
    quick_rows().at(0)->findChild<QPushButton*>("quick_server_connect_button")->click();
    EXPECT_EQ((*connection().selected_server())["ip_address"], "127.0.0.4");
    EXPECT_EQ(tabs()->currentIndex(), VPNClient::ConnectionTab);
    EXPECT_EQ(capture.named("server_selected").at(0)["properties"]["server_name"], "only");
}

// A new list reuses the boxes and rows it can; what it has no use for, and
// the quick-connect rows, are handed to deferred deletion, not deleted at once.
TEST_F(ServersTab, RebuildHandsOldWidgetsToDeferredDeletion) {
    // "a" and "a2" share the European box and "b" gets its own. The next list holds one European
    // server, so it needs the first box with one row, and the second row and the American box are
    // left over.
    catalogue().handle_servers_response(Json::array({server("a", "DE"), server("a2", "FI"), server("b", "US")}));
    ASSERT_TRUE(wait_for_selection());
    ASSERT_EQ(groups().size(), 2u);
    const QPointer<QGroupBox> europe = groups()[0];
    const QPointer<QGroupBox> america = groups()[1];
    const QPointer<QWidget> kept_row = rows(europe)[0];
    const QPointer<QWidget> surplus_row = rows(europe)[1];
    // Held as QPointers because these rows are expected to be deleted later, when plain pointers
    // could no longer be tested.
    std::vector<QPointer<QWidget>> quick;
    for (QWidget* q : quick_rows()) quick.emplace_back(q);

    capture.clear();
    catalogue().handle_servers_response(Json::array({server("c", "FR")}));
    // Compares addresses: the European box was reused, not replaced by one with the same title.
    ASSERT_EQ(groups(), (std::vector<QGroupBox*>{europe.data()}));
    EXPECT_EQ(rows(europe), (std::vector<QWidget*>{kept_row.data()}));
    EXPECT_EQ(kept_row->property("server_name").toString(), "c");
    for (const QPointer<QWidget>& w : {QPointer<QWidget>(america), surplus_row}) {
        ASSERT_TRUE(w) << "deleted later, not at once";
        // The leftovers have left the layout but still exist as widgets, so they are hidden until
        // the deletion is delivered.
        EXPECT_TRUE(w->isHidden()) << "not drawn while it waits";
    }
    for (const auto& w : quick) EXPECT_TRUE(w) << "deleted later, not at once";
    ASSERT_EQ(quick_rows().size(), 1u);
    // The checks above had to come before this line: it delivers the deletions, and the pointers
    // to the leftovers turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(america);
    EXPECT_FALSE(surplus_row);
    for (const auto& w : quick) EXPECT_FALSE(w);
    EXPECT_TRUE(europe);
    EXPECT_TRUE(kept_row);

    ASSERT_TRUE(wait_for_selection());
    // The reused row shows the FR base of 28, not the 25 that "a" had left in it.
    EXPECT_EQ(ping_of(all_rows()[0]), "28мс");
    EXPECT_EQ(catalogue().pings().size(), 1u) << "each run starts from an empty table";
}

// A list that replaces another, in the rows it reuses, looks and behaves as
// the same list shown in a window that never had another: same boxes, same
// pixels, same texts and tooltips, its pings on its own rows, and every
// connect button choosing the server its row now shows.
TEST_F(ServersTab, ReplacedListMatchesTheSameListShownFirst) {
    // Only DE gets a picture, so reused rows also change between a flag picture and a drawn code.
    put_flag("de", kavri::devservice::draw_flag_png("de"));
    const std::string long_code = "ABCDEFGHIJKLMNOPQRSTUVWX";  // no name: shown as the code, cut short
    struct Case {
        const char* name;
        Json before;
        Json after;
    };
    auto list = [](std::vector<std::pair<std::string, std::string>> entries) {
        Json out = Json::array();
        int i = 0;
        for (const auto& [name, country] : entries) out.push_back(server(name, country, "127.0.0." + std::to_string(++i)));
        return out;
    };
    const std::vector<Case> cases{
        {"same size, other servers", list({{"de-1", "DE"}, {"long-1", long_code}, {"us-1", "US"}}),
         list({{"pl-1", "PL"}, {"fr-1", "FR"}, {"ca-1", "US"}})},
        {"shorter", list({{"de-1", "DE"}, {"de-2", "DE"}, {"fr-1", "FR"}, {"us-1", "US"}, {"us-2", "US"}}),
         list({{"nl-1", "NL"}, {"us-9", "US"}})},
        {"longer", list({{"de-1", "DE"}, {"us-1", "US"}}),
         list({{"se-1", "SE"}, {"de-1", "DE"}, {"long-1", long_code}, {"us-1", "US"}, {"us-2", "US"}, {"fi-1", "FI"}})},
        {"regions changed", list({{"de-1", "DE"}, {"us-1", "US"}}),
         list({{"us-1", "US"}, {"xx-1", "XX"}, {"de-1", "DE"}, {"at-1", "AT"}})},
        {"a region goes", list({{"de-1", "DE"}, {"us-1", "US"}, {"xx-1", "XX"}}), list({{"xx-2", "XX"}})},
    };
    auto open_servers_tab = [](VPNClient& w) {
        w.apply_signed_in_layout(VPNClient::ServersTab);
        w.show();
    };
    // Does what groups() does, but for a window passed in, since the fresh window has to be read
    // as well.
    auto boxes_of = [](const VPNClient& w) {
        std::vector<QGroupBox*> out;
        QLayout* layout = named<QWidget>(w, "servers_content")->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (auto* box = qobject_cast<QGroupBox*>(layout->itemAt(i)->widget())) out.push_back(box);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_servers_tab(*window);
        catalogue().handle_servers_response(c.before);
        // Lets the first list receive its pings, so that the reused rows start with old results
        // that have to disappear.
        settle();
        catalogue().handle_servers_response(c.after);
        // Deletes the leftovers of the first list before the windows are compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();

        auto bundle = collab.bundle();
        // The tasks are dropped, so the fresh window never measures on its own. Those of the
        // fixture's window stay queued until the end of the case, which keeps both windows at the
        // measuring text in the first pass.
        bundle.catalogue_delay = [](int, std::function<void()>) {};  // its pings are shown by hand
        // A new window for each case, so the reference has shown no other list.
        VPNClient fresh(bundle);
        open_servers_tab(fresh);
        fresh.catalogue().handle_servers_response(c.after);
        QApplication::processEvents();

        // The first pass compares the rows while they are measuring and then sets the pings. The
        // second compares the same rows with their results.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "measuring" : "measured");
            const auto reused = boxes_of(*window);
            const auto made = boxes_of(fresh);
            // The sizes are asserted because the loops below index both lists by the positions of
            // one of them.
            ASSERT_EQ(reused.size(), made.size());
            for (size_t b = 0; b < made.size(); ++b) {
                EXPECT_EQ(reused[b]->title(), made[b]->title());
                EXPECT_EQ(reused[b]->geometry(), made[b]->geometry());
                // The picture covers what the single comparisons below cannot name, such as
                // frames, spacing and leftovers of the old text.
                EXPECT_EQ(reused[b]->grab().toImage(), made[b]->grab().toImage()) << "box " << b << " drawn alike";
                const auto reused_rows = rows(reused[b]);
                const auto made_rows = rows(made[b]);
                ASSERT_EQ(reused_rows.size(), made_rows.size());
                for (size_t r = 0; r < made_rows.size(); ++r) {
                    ServerRow* old_row = row_of(reused_rows[r]);
                    ServerRow* new_row = row_of(made_rows[r]);
                    for (RowPart part : {RowPart::Flag, RowPart::Country, RowPart::PingCaption, RowPart::Ping,
                                         RowPart::SpeedCaption, RowPart::Speed}) {
                        EXPECT_EQ(old_row->text(part), new_row->text(part)) << b << "/" << r;
                        EXPECT_EQ(old_row->part_rect(part), new_row->part_rect(part)) << b << "/" << r;
                    }
                    EXPECT_EQ(old_row->ping_state(), new_row->ping_state());
                    EXPECT_EQ(old_row->toolTip(), new_row->toolTip());
                    EXPECT_EQ(old_row->accessibleName(), new_row->accessibleName());
                    EXPECT_EQ(old_row->accessibleDescription(), new_row->accessibleDescription());
                    EXPECT_EQ(old_row->property("server_name"), new_row->property("server_name"));
                    EXPECT_EQ(old_row->flag_picture().toImage(), new_row->flag_picture().toImage());
                    EXPECT_TRUE(old_row->isVisible());
                }
            }
            if (pass == 0) {
                // Pings of the new list land on its own rows, not where the old names were.
                int ping = 20;
                for (const Json& s : c.after) {
                    // Both windows get equal pings in list order: 20, 50, 80 and so on. The steps
                    // cross the border at 60, so lists of three or more show both colours.
                    catalogue().update_ping_display(s["name"], ping);
                    fresh.catalogue().update_ping_display(s["name"], ping);
                    ping += 30;
                }
                QApplication::processEvents();
            }
        }

        // Each button chooses the server its row shows now.
        size_t at = 0;
        for (QGroupBox* box : boxes_of(*window)) {
            for (QWidget* row : rows(box)) {
                // The names within each second list are unique, so the name finds exactly one
                // record. Without a match the result is null, which equals no selected server.
                const Json expected = [&] {
                    // The rows are in region order; find this row's record by its name.
                    for (const Json& s : c.after) {
                        if (QString::fromStdString(s["name"]) == row->property("server_name").toString()) return s;
                    }
                    return Json();
                }();
                // The automatic choice of this list is still queued, so the selection read next
                // can only come from the click.
                row->findChild<QPushButton*>("server_connect_button")->click();
                ASSERT_TRUE(connection().selected_server());
                EXPECT_EQ(*connection().selected_server(), expected) << row->property("server_name").toString().toStdString();
                ++at;
            }
        }
        // Guards against loops that saw too few rows and so checked nothing.
        EXPECT_EQ(at, c.after.size());
        // Runs what is still queued, so the next case starts without tasks from this one.
        settle();
    }
}

// The connect buttons are reached with the Tab key in list order and pressed
// with the space bar, in a list shown first and in lists that replaced one
// (rows added to a reused box, a box added, rows dropped).
TEST_F(ServersTab, ConnectButtonsAreReachedInListOrderAndPressedFromTheKeyboard) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    // The second list adds rows to both boxes and brings a third box. The third list drops one
    // region and puts the two that remain in the opposite order.
    const std::vector<Json> lists{
        Json::array({server("de-1", "DE", "127.0.0.1"), server("us-1", "US", "127.0.0.2")}),
        Json::array({server("se-1", "SE", "127.0.0.3"), server("us-2", "US", "127.0.0.4"), server("de-2", "DE", "127.0.0.5"),
                     server("xx-1", "XX", "127.0.0.6"), server("fi-1", "FI", "127.0.0.7"), server("us-3", "US", "127.0.0.8")}),
        Json::array({server("xx-2", "XX", "127.0.0.9"), server("de-3", "DE", "127.0.0.10")}),
    };
    for (const Json& list : lists) {
        SCOPED_TRACE(list.dump());
        // Pressing a button switches to the connection tab, so each round has to return to this
        // one.
        tabs()->setCurrentIndex(VPNClient::ServersTab);
        catalogue().handle_servers_response(list);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        std::vector<QString> shown;
        // This is the order on the screen, grouped by region. For the second list it is se-1,
        // de-2, fi-1, us-2, us-3, xx-1, which is not the order of the records.
        for (QWidget* row : all_rows()) shown.push_back(row->property("server_name").toString());

        // From the first row's button, Tab through the others.
        QWidget* first = all_rows().front()->findChild<QPushButton*>("server_connect_button");
        // focusWidget() of the window reports the child that last took the focus, so the walk has
        // a known start.
        first->setFocus(Qt::TabFocusReason);
        std::vector<QString> reached{shown.front()};
        for (size_t i = 1; i < shown.size(); ++i) {
            // The key goes to whichever widget holds the focus now, so each press moves on from
            // the button reached before.
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            QWidget* focus = window->focusWidget();
            ASSERT_TRUE(focus);
            EXPECT_EQ(focus->objectName(), "server_connect_button");
            // The button is a direct child of its row, and the row carries the server's name.
            reached.push_back(focus->parentWidget()->property("server_name").toString());
        }
        EXPECT_EQ(reached, shown);

        // The last one reached, pressed with the space bar.
        QTest::keyClick(window->focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(connection().selected_server());
        // The value is taken out as a string explicitly, as fromStdString() needs one and not a
        // Json.
        const QString chosen = QString::fromStdString((*connection().selected_server())["name"].get<std::string>());
        EXPECT_EQ(chosen, shown.back());
        // Only now may the automatic choice run; before the check it could have replaced the
        // server chosen by key.
        settle();
    }
}

// A connect button answers the pointer: entering it and leaving it repaint
// it (in the sheet's hover look, then its own).
TEST_F(ServersTab, ConnectButtonRepaintsAsThePointerEntersAndLeaves) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("de-1", "DE"), server("us-1", "US")}));
    QApplication::processEvents();
    QPushButton* button = all_rows().front()->findChild<QPushButton*>("server_connect_button");
    // Counts the button's paint events and returns false, so that each event still reaches the
    // button.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    button->installEventFilter(&paints);
    // Starts with the pointer away from the button, so that the next move really enters it.
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QApplication::processEvents();
    // Painting done before the pointer arrives is excluded: only an increase over this number
    // counts as an answer to it.
    const int before = paints.count;
    QTest::mouseMove(button, button->rect().center());
    QApplication::processEvents();
    EXPECT_TRUE(button->underMouse());
    EXPECT_GT(paints.count, before) << "entering";
    const int inside = paints.count;
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_FALSE(button->underMouse());
    EXPECT_GT(paints.count, inside) << "leaving";
}

// A connect button looks exactly as a button of its name polished by the
// window's sheets does, at rest and under the pointer: each in turn in the
// same place of its row, pictured with what the row draws around it.
TEST_F(ServersTab, ConnectButtonLooksAsAPolishedButtonOfItsNameAtRestAndHovered) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("de-1", "DE")}));
    // Shows the ping before any picture is taken, so that the row does not change between the
    // pictures.
    settle();
    QWidget* row = all_rows().front();
    QPushButton* button = row->findChild<QPushButton*>("server_connect_button");
    ASSERT_TRUE(button);
    // As a child of the row, this plain button comes under the same sheets as the real one. It
    // lives on the stack and is destroyed before the row, which takes it out of the row's
    // children.
    QPushButton twin(QStringLiteral("Подключиться"), row);
    twin.setObjectName(QStringLiteral("server_connect_button"));
    // Equal size and place give both buttons the same surroundings, so the pictures can be
    // compared pixel by pixel.
    twin.setFixedSize(button->size());
    twin.move(button->pos());
    twin.hide();

    // The one shown, at rest and then hovered.
    const auto pictures = [&](QPushButton& shown, QPushButton& hidden) {
        hidden.hide();
        shown.show();
        // The pointer may still be over the place from an earlier picture, so it is moved away
        // before the resting look is taken.
        QTest::mouseMove(window.get(), QPoint(5, 5));
        QApplication::processEvents();
        // The row is grabbed, not the button, so that whatever shows around rounded or transparent
        // edges is in the picture too.
        const QImage rest = row->grab(shown.geometry()).toImage();
        QTest::mouseMove(&shown, shown.rect().center());
        QApplication::processEvents();
        EXPECT_TRUE(shown.underMouse());
        const QImage hovered = row->grab(shown.geometry()).toImage();
        return std::make_pair(rest, hovered);
    };
    const auto [twin_rest, twin_hovered] = pictures(twin, *button);
    const auto [rest, hovered] = pictures(*button, twin);
    // Checks the reference itself: if its two looks were equal, the comparison of the hovered
    // pictures would prove nothing about hovering.
    EXPECT_FALSE(twin_rest == twin_hovered) << "the sheets give the hovered look nothing of its own";
    EXPECT_TRUE(rest == twin_rest) << "at rest";
    EXPECT_TRUE(hovered == twin_hovered) << "hovered";
}

TEST_F(ServersTab, ThousandsOfServers) {
    Json list = Json::array();
    const char* countries[] = {"DE", "US", "UK", "FR", "XX", "NL"};
    // The numbered names are all different, so the table has to end with one entry for each of the
    // 3000 rows.
    for (int i = 0; i < 3000; ++i) list.push_back(server("srv-" + std::to_string(i), countries[i % 6]));
    catalogue().handle_servers_response(list);
    ASSERT_TRUE(wait_for_selection());
    EXPECT_EQ(all_rows().size(), 3000u);
    EXPECT_EQ(catalogue().pings().size(), 3000u);
    // ASSERT stops at the first row without a result, where EXPECT could report thousands of them.
    for (QWidget* row : all_rows()) ASSERT_NE(ping_of(row), "Измерение...");
    EXPECT_EQ(quick_rows().size(), 5u);
}

}  // namespace

namespace {

// The list sits on the window's dark backdrop; a scroll area left to its
// defaults would fill it with the platform's light window colour.
TEST_F(ServersTab, ListIsDrawnOnTheDarkBackdrop) {
    catalogue().handle_servers_response(Json::array({server("de-1", "DE")}));
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->resize(1400, 1400);  // the whole list in view
    window->show();
    QApplication::processEvents();
    auto* scroll = named<QScrollArea>(*window, "servers_scroll_area");
    ASSERT_NE(scroll, nullptr);
    // Below the last region box: nothing but the list's own background,
    // drawn over the (dark) page behind it.
    QWidget* content = scroll->widget();
    // The window is grabbed over the area of the content, so the page behind a transparent list is
    // in the picture. Grabbing the content alone would leave out what its parents draw.
    const QImage image = window->grab(QRect(content->mapTo(window.get(), QPoint(0, 0)), content->size())).toImage();
    // The middle column, a few pixels above the lower edge, lies in the stretch below the last
    // box.
    const QColor colour = image.pixelColor(image.width() / 2, image.height() - 5);
    // Lightness runs from 0 to 255, so a light default background fails by a wide margin.
    EXPECT_LT(colour.lightness(), 60) << colour.name().toStdString();
}

}  // namespace

namespace {

// Collects the list's rows that receive paint events.
class PaintedRows : public QObject {
public:
    // Used only as addresses: a replaced row may be deleted while its pointer is still in the set,
    // so the entries are compared and counted but not followed.
    std::set<QWidget*> rows;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, the filter sees the events of every object, so the object
        // name picks out the rows.
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("server_row")) {
            rows.insert(static_cast<QWidget*>(watched));
        }
        return false;
    }
};

// A list far longer than the window: only the rows in view may be painted,
// whether it replaces a list in view or is in view when the tab opens.
TEST_F(ServersTab, OnlyRowsInViewArePainted) {
    Json list = Json::array();
    // Even numbers are in the US and odd ones in DE, which makes two boxes of 150 rows, far more
    // than the window can show.
    for (int i = 0; i < 300; ++i) list.push_back(server("srv-" + std::to_string(i), i % 2 ? "DE" : "US"));
    struct Case {
        const char* name;
        bool tab_current_on_arrival;
    };
    for (const Case& c : {Case{"list arrives in view", true}, Case{"tab opened after the list", false}}) {
        SCOPED_TRACE(c.name);
        tabs()->setCurrentIndex(c.tab_current_on_arrival ? VPNClient::ServersTab : VPNClient::ConnectionTab);
        window->resize(1400, 800);
        window->show();
        auto* scroll = named<QScrollArea>(*window, "servers_scroll_area");
        ASSERT_NE(scroll, nullptr);
        catalogue().handle_servers_response(list);  // the list being replaced
        // Called directly, so the pings arrive at once and not after the catalogue's delay.
        catalogue().start_ping_measurements();
        // The 0 stands for every event type, so pending layout work is delivered before the next
        // step.
        QCoreApplication::sendPostedEvents(nullptr, 0);

        PaintedRows paints;
        // Installed after the first list is in place, so only the painting caused by its
        // replacement and by opening the tab is counted.
        qApp->installEventFilter(&paints);
        catalogue().handle_servers_response(list);
        catalogue().start_ping_measurements();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // Opens the tab in the second case. In the first it is already current and nothing
        // changes.
        tabs()->setCurrentIndex(VPNClient::ServersTab);
        QApplication::processEvents();
        qApp->removeEventFilter(&paints);

        // Rows of either list may be painted while in view (the replaced
        // ones until they go, each list at a position or two), a few
        // viewports' worth; a list arranged after it was painted paints
        // nearly all its rows.
        int in_view = 0;
        for (QWidget* row : all_rows()) {
            // The row's rectangle is moved into the viewport's coordinates, so a row counts as
            // seen even when only a part of it shows.
            const bool seen = QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size())
                                  .intersects(scroll->viewport()->rect());
            in_view += seen;
            // Reads as: a row out of view must not have been painted. A row in view passes either
            // way.
            EXPECT_TRUE(seen || paints.rows.count(row) == 0) << "a row out of view was painted";
        }
        // With no row in view the limit below would be zero and would say nothing about the list.
        ASSERT_GT(in_view, 0);
        EXPECT_LE(paints.rows.size(), 3u * static_cast<size_t>(in_view)) << in_view << " rows in view";
        EXPECT_LT(scroll->height(), 800) << "the list scrolls inside the window";
        // Hides the window so that the next case shows it anew with its own tab.
        window->hide();
    }
}

// A new ping repaints its row while the row is in view; a row out of view
// is repainted when it scrolls in, showing the ping it got meanwhile.
TEST_F(ServersTab, APingRepaintsItsRowInViewAndARowScrolledIntoView) {
    Json list = Json::array();
    for (int i = 0; i < 100; ++i) list.push_back(server("srv-" + std::to_string(i), "DE"));
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->resize(1400, 800);
    window->show();
    catalogue().handle_servers_response(list);
    QApplication::processEvents();
    auto* scroll = named<QScrollArea>(*window, "servers_scroll_area");
    auto in_view = [scroll](QWidget* row) {
        return QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size()).intersects(scroll->viewport()->rect());
    };
    const auto r = all_rows();
    // Preconditions: the list must be longer than the viewport, or the last row would be repainted
    // at once.
    ASSERT_TRUE(in_view(r.front()));
    ASSERT_FALSE(in_view(r.back()));

    PaintedRows paints;
    qApp->installEventFilter(&paints);
    // Both pings are set before events are processed, so the two rows have the same chance to be
    // repainted.
    catalogue().update_ping_display("srv-0", 41);
    catalogue().update_ping_display("srv-99", 42);
    QApplication::processEvents();
    EXPECT_EQ(paints.rows.count(r.front()), 1u) << "in view";
    EXPECT_EQ(paints.rows.count(r.back()), 0u) << "out of view";

    // Forgets the first row's painting, so that the last check counts only what the scrolling
    // causes.
    paints.rows.clear();
    scroll->ensureWidgetVisible(r.back());
    QApplication::processEvents();
    qApp->removeEventFilter(&paints);
    ASSERT_TRUE(in_view(r.back()));
    EXPECT_EQ(paints.rows.count(r.back()), 1u) << "scrolled in";
    // The ping was stored while the row was out of view, so its first painting already shows the
    // result.
    EXPECT_EQ(ping_of(r.back()), "42мс");
}

}  // namespace

namespace {

// Height of the band of rows in which `colour` is drawn within the columns
// of `part` (the whole row is grabbed, so nothing outside the part's own
// area is cut off by the grab).
int drawn_height(ServerRow* row, RowPart part, const QColor& colour) {
    const QImage image = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect columns = row->part_rect(part);
    // -1 means that no pixel of the colour has been found yet.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // The part's columns are clipped to the picture, because pixel() needs coordinates inside
        // it.
        for (int x = std::max(0, columns.left()); x <= std::min(image.width() - 1, columns.right()); ++x) {
            // The match is exact here, unlike in pixels_of(), so blended pixels at the edge of a
            // glyph do not add to the height.
            if (QColor(image.pixel(x, y)) != colour) continue;
            if (top < 0) top = y;
            bottom = y;
            // One matching pixel is enough for a line, so the scan moves on to the next.
            break;
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The fixed row height squeezes the value under its caption; the digits
// must still be drawn whole, not cut at the top.
TEST_F(ServersTab, PingDigitsAreDrawnWhole) {
    tabs()->setCurrentIndex(VPNClient::ServersTab);
    window->show();
    catalogue().handle_servers_response(Json::array({server("a", "DE")}));
    // 59 lies below the border of 60, so the text is drawn in #3cd2a0, the colour searched for at
    // the end.
    catalogue().update_ping_display("a", 59);
    QCoreApplication::sendPostedEvents();
    ServerRow* row = row_of(all_rows().at(0));
    // Starts from the row's own font, so only size and weight have to be set for the reference.
    QFont font = row->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    // tightBoundingRect() measures the ink of the two digits, not the line height, which includes
    // space above and below them.
    const int digit_height = QFontMetrics(font).tightBoundingRect(QStringLiteral("59")).height();
    // One pixel less is allowed, because an edge line of the digits may consist of blended pixels
    // only, which the exact match leaves out.
    EXPECT_GE(drawn_height(row, RowPart::Ping, QColor("#3cd2a0")), digit_height - 1) << "digit height " << digit_height;
}

TEST_F(ServersTab, ServerWithoutNameKeepsMeasuringAndIsNeverChosen) {
    Json unnamed = server("x", "DE", "127.0.0.7");
    unnamed.erase("name");
    // The unnamed server is in DE with base 25 and would beat the 84 of "us-1" if it took part in
    // the choice.
    catalogue().handle_servers_response(Json::array({unnamed, server("us-1", "US")}));
    ASSERT_TRUE(wait_for_selection());
    const auto r = all_rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(ping_of(r[0]), "Измерение...");
    EXPECT_EQ(ping_of(r[1]), "84мс");
    ASSERT_TRUE(connection().selected_server());
    EXPECT_EQ((*connection().selected_server())["name"], "us-1");
    // Pings are stored under the server's name, so a record without one leaves no entry and its
    // row never leaves the measuring text.
    EXPECT_EQ(catalogue().pings().size(), 1u);

    // Its own button still selects it.
    r[0]->findChild<QPushButton*>("server_connect_button")->click();
    // The button works from the record itself and needs no name. The address proves that the
    // unnamed server was selected.
    EXPECT_EQ((*connection().selected_server())["ip_address"], "127.0.0.7");
}

TEST_F(ServersTab, SpeedsAndNamesOfAnyJsonType) {
    // A string is shown without quotes. Other values appear as JSON text, with a space after each
    // comma and colon.
    const std::vector<std::pair<Json, QString>> speeds{
        {Json(nullptr), "null Мбит/с"}, {Json(true), "true Мбит/с"}, {Json("fast"), "fast Мбит/с"},
        {Json(12.5), "12.5 Мбит/с"},  {Json::array({1, 2}), "[1, 2] Мбит/с"}, {Json{{"a", 1}}, "{\"a\": 1} Мбит/с"}};
    Json list = Json::array();
    for (size_t i = 0; i < speeds.size(); ++i) {
        Json s = server("speed-" + std::to_string(i), "DE");
        s["connection_speed"] = speeds[i].first;
        list.push_back(s);
    }
    // Five names that are not text: a number, null, an array, an object and a boolean. The records
    // are built in the US, so they fill the second box.
    for (const Json& name : {Json(7), Json(nullptr), Json::array({"x"}), Json{{"n", 1}}, Json(false)}) {
        Json s = server("", "US");
        s["name"] = name;
        list.push_back(s);
    }
    catalogue().handle_servers_response(list);
    ASSERT_TRUE(wait_for_selection());
    const auto europe = rows(groups().at(0));
    ASSERT_EQ(europe.size(), speeds.size());
    for (size_t i = 0; i < speeds.size(); ++i) EXPECT_EQ(part_text(europe[i], RowPart::Speed), speeds[i].second);
    EXPECT_EQ(rows(groups().at(1)).size(), 5u);
    // The table's keys are text, so the numeric name 7 is stored as "7".
    EXPECT_TRUE(catalogue().pings().get("7"));
    EXPECT_TRUE(lines.starting_with("Error").empty());

    // The analytics event carries such a record's fields as they came.
    rows(groups().at(1))[0]->findChild<QPushButton*>("server_connect_button")->click();
    // The event keeps the number 7, not the text "7" under which the ping is stored.
    EXPECT_EQ(capture.named("server_selected").at(0)["properties"]["server_name"], 7);
}

}  // namespace
