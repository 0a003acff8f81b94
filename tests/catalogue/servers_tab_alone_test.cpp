// The servers tab and the quick-connect rows on their own, fed as the window
// feeds them: the server catalogue, the connection controller with the real
// engine, and the two tabs of the connection part. Nothing of the window:
// the list, the pings, the automatic choice and the rows built from them.
#include "account/account_session.h"
#include "backend/xray_backend.h"
#include "catalogue/catalogue_test_support.h"
#include "catalogue/servers_tab_fixture.h"
#include "flag_images.h"
#include "kavrivpn/connection/connection_tab.h"
#include "kavrivpn/connection/servers_tab.h"
#include "support/children_process_table.h"
#include "support/find_widget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

using namespace kavri::testing;
using kavri::Json;
using kavri::connection::PingState;
using kavri::connection::RowPart;
using kavri::connection::ServerRow;

namespace {

// Runs the server list from reply to screen without a window. A test hands a JSON reply to the
// catalogue, lets the ping run and the automatic choice pass through wait_for_selection, settle or
// run_next_delay, and then reads the rows, the captured events and the diagnostic lines. SetUp
// builds engine, controller, catalogue and tabs in that order because each is constructed on
// references to earlier ones, and TearDown drops the tabs first. The small overrides give the
// shared fixture its way to these objects, so they work only between SetUp and TearDown.
class ServersTab : public ServersTabFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Read before the change of directory, so that TearDown can go back. The tests run inside
        // the temporary folder, where relative paths such as flags/ then end up.
        test_dir_before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        kavri::EngineFacilities f = kavri::EngineFacilities::system_defaults();
        // The facilities are adjusted while they are still a local value: once f has been moved
        // into the engine, changes made to it here would have no effect there.
        f.process_table = std::make_shared<kavri::test::ChildrenProcessTable>();
        f.proxy_record.clear();
        // Has to come before the engine is built, since the next line moves f away and its
        // privileges could no longer be relied on.
        const bool has_admin_rights = kavri::connection::check_admin_rights(f.privileges);
        engine = std::make_unique<kavri::XrayBackend>(std::move(f));
        engine->set_log_callback(&kavri::connection::ConnectionController::handle_backend_log);
        // The lambda asks the session at each call, so a link set by set_subscription_link after
        // SetUp is seen too. Its written return type keeps the result a reference; a plain lambda
        // would return a copy.
        controller = std::make_unique<kavri::connection::ConnectionController>(
            *engine, has_admin_rights, [this]() -> const Json& { return session.user_data(); });
        // Jitter and delays come from the fixture, which is what lets tests fix the measured
        // values through offsets and run the waiting steps from pending by hand.
        list = std::make_unique<kavri::connection::ServerCatalogue>(ping_jitter(), catalogue_delay());
        // As the window wires them: the choice selects, the servers tab
        // follows the list before the quick-connect rows do.
        QObject::connect(list.get(), &kavri::connection::ServerCatalogue::fastest_server_chosen, controller.get(),
                         &kavri::connection::ConnectionController::select_server);
        // Qt calls the slots of a signal in the order they were connected, so building this tab
        // before the connection tab is what sets the order described above. Swapping the two lines
        // would swap the updates.
        servers_tab = std::make_unique<kavri::connection::ServersTab>(*list);
        connection_tab = std::make_unique<kavri::connection::ConnectionTab>(*controller, *list);
    }
    void TearDown() override {
        // The tabs refer to the controller and the catalogue, so they go while both still exist.
        connection_tab.reset();
        servers_tab.reset();
        // Without a staged connection the controller and engine are not touched here. That matters
        // when SetUp stopped at its first assertion and left these pointers null.
        if (staged) {
            if (controller->is_connected()) controller->stop_vpn();
            engine->stop_xray();
            engine->kill_existing_xray_processes();
            engine->disable_system_proxy();
        }
        leave_run_folder();
        QDir::setCurrent(test_dir_before);
    }

    kavri::connection::ServerCatalogue& catalogue() const override { return *list; }
    kavri::connection::ConnectionController& connection() const override { return *controller; }
    // Looked up by object name at every call, so a test gets the layout as it is now and not one
    // remembered from before an update.
    QLayout* servers_layout() const override { return named<QWidget>(*servers_tab, "servers_content")->layout(); }
    QLayout* quick_connect_layout() const override {
        return named<QWidget>(*connection_tab, "quick_connect_container")->layout();
    }
    void set_subscription_link(const std::string& link) override { session.set_subscription_link(link); }

    QString test_dir_before;
    // Members are destroyed in reverse order of declaration. The session stands before the
    // controller, whose lambda reads it, and the engine before the controller that refers to it;
    // keep that order when adding members.
    kavri::account::AccountSession session{[](const std::string&) {}};
    std::unique_ptr<kavri::XrayBackend> engine;
    std::unique_ptr<kavri::connection::ConnectionController> controller;
    std::unique_ptr<kavri::connection::ServerCatalogue> list;
    std::unique_ptr<kavri::connection::ServersTab> servers_tab;
    std::unique_ptr<kavri::connection::ConnectionTab> connection_tab;
};

TEST_F(ServersTab, StartsWithLoadingLabels) {
    // A count of one means the label stands alone, without the stretch that closes a filled list.
    ASSERT_EQ(servers_layout()->count(), 1);
    auto* label = qobject_cast<QLabel*>(servers_layout()->itemAt(0)->widget());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Загрузка серверов...");
    ASSERT_EQ(quick_rows().size(), 1u);
    EXPECT_EQ(qobject_cast<QLabel*>(quick_rows()[0])->text(), "Загрузка серверов...");
    EXPECT_TRUE(catalogue().servers().empty());
}

// A reply that is not an array is dropped whole: the stored list, the boxes and the selection
// stay, and one event per reply names the JSON type that came instead.
TEST_F(ServersTab, ReplyThatIsNoListChangesNothing) {
    catalogue().handle_servers_response(Json::array({server("de-1", "DE")}));
    ASSERT_TRUE(wait_for_selection());
    const auto boxes_before = groups();
    const Json data_before = catalogue().servers();
    // Forgets the events of the first, valid list; its own server_selected_ui would otherwise fail
    // the check at the end.
    capture.clear();

    const std::vector<std::pair<Json, std::string>> cases{
        {Json::object(), "object"}, {Json("servers"), "string"}, {Json(3), "number"},
        {Json(true), "boolean"}, {Json(nullptr), "null"}};
    for (const auto& [reply, type] : cases) catalogue().handle_servers_response(reply);
    // Lets any scheduled work finish first, since a missing event proves nothing while a ping run
    // could still be waiting.
    settle();

    const auto events = capture.named("servers_invalid_format");
    ASSERT_EQ(events.size(), cases.size());
    // Compared by position, so the events must also come in the order of the replies.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(events[i]["properties"]["data_type"], cases[i].second);
    EXPECT_EQ(catalogue().servers(), data_before);
    // Compares the box pointers, not their content: the tab must not even have been rebuilt with
    // equal rows.
    EXPECT_EQ(groups(), boxes_before);
    EXPECT_FALSE(capture.has("server_selected_ui")) << "no new measurement or choice";
    EXPECT_TRUE(lines.has("Servers response received: invalid servers"));
    EXPECT_TRUE(lines.has("Error: Invalid servers data format"));
}

// An empty array is a valid list, and the two views answer it differently. The servers tab keeps
// what it showed, be it the loading label or older rows, while the quick-connect panel changes to
// its unavailable message.
TEST_F(ServersTab, EmptyListKeepsTheTabAndSaysServersUnavailable) {
    catalogue().handle_servers_response(Json::array());
    settle();
    EXPECT_TRUE(capture.has("servers_data_unavailable"));
    ASSERT_EQ(servers_layout()->count(), 1);
    EXPECT_EQ(qobject_cast<QLabel*>(servers_layout()->itemAt(0)->widget())->text(), "Загрузка серверов...");
    ASSERT_EQ(quick_rows().size(), 1u);
    EXPECT_EQ(qobject_cast<QLabel*>(quick_rows()[0])->text(), "Серверы недоступны");

    // After a real list, an empty one keeps its rows but empties the panel.
    catalogue().handle_servers_response(Json::array({server("de-1", "DE")}));
    ASSERT_TRUE(wait_for_selection());
    const auto before = groups();
    // A QPointer turns null when its object is deleted. A raw pointer would not show that, and a
    // new box could even reuse the old address.
    const std::vector<QPointer<QGroupBox>> kept(before.begin(), before.end());
    capture.clear();
    catalogue().handle_servers_response(Json::array());
    settle();
    // Carries out deletions requested through deleteLater, so a box already marked for removal is
    // really gone before the next checks look for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(catalogue().servers().empty());
    ASSERT_EQ(groups().size(), 1u);
    EXPECT_TRUE(kept[0]);
    EXPECT_EQ(groups()[0], kept[0].data());
    EXPECT_EQ(qobject_cast<QLabel*>(quick_rows().at(0))->text(), "Серверы недоступны");
    EXPECT_FALSE(capture.has("server_selected_ui"));
}

// Four servers make three boxes: DE opens the first, US the second and XX, which belongs to no
// known region, the third. FR comes last in the list but joins DE in the first box, behind de-1.
TEST_F(ServersTab, GroupsRegionsInOrderOfTheirFirstServer) {
    catalogue().handle_servers_response(
        Json::array({server("de-1", "DE"), server("us-1", "US"), server("xx-1", "XX"), server("fr-1", "FR")}));
    const auto boxes = groups();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]->title(), "Европа");
    EXPECT_EQ(boxes[1]->title(), "Северная Америка");
    EXPECT_EQ(boxes[2]->title(), "Другие регионы");
    auto names = [](QGroupBox* box) {
        QStringList out;
        for (QWidget* r : rows(box)) out << r->property("server_name").toString();
        return out;
    };
    EXPECT_EQ(names(boxes[0]), (QStringList{"de-1", "fr-1"}));
    EXPECT_EQ(names(boxes[1]), (QStringList{"us-1"}));
    EXPECT_EQ(names(boxes[2]), (QStringList{"xx-1"}));
    // The stretch closes the list.
    EXPECT_TRUE(servers_layout()->itemAt(servers_layout()->count() - 1)->spacerItem());
    EXPECT_TRUE(lines.has("Grouped servers into regions: ['Европа', 'Северная Америка', 'Другие регионы']"));
}

TEST_F(ServersTab, UnitedKingdomRowsAndARowWithoutCountry) {
    // Only gb.png is put in place, so a picture in the UK row shows that both codes lead to the
    // same file.
    put_flag("gb", kavri::devservice::draw_flag_png("gb"));
    Json no_country = server("none-1", "DE");
    // The key is removed altogether. That is a tolerated case with its own texts, unlike a country
    // that is present but null, which makes the views fail.
    no_country.erase("country");
    catalogue().handle_servers_response(Json::array({server("uk-1", "UK"), server("gb-1", "GB"), no_country}));
    // The rows exist as soon as the reply is handled, but their ping texts are filled in later.
    ASSERT_TRUE(wait_for_selection());

    const auto r = all_rows();
    ASSERT_EQ(r.size(), 3u);
    for (int i : {0, 1}) {
        const QPixmap picture = row_of(r[i])->flag_picture();
        EXPECT_FALSE(picture.isNull()) << "flags/gb.png shown for row " << i;
        EXPECT_EQ(picture.size(), QSize(40, 30));
        EXPECT_TRUE(part_text(r[i], RowPart::Flag).isEmpty()) << "a picture, not the code";
        EXPECT_EQ(part_text(r[i], RowPart::Country), "Великобритания");
    }
    EXPECT_EQ(ping_of(r[0]), "32мс");
    EXPECT_EQ(ping_of(r[1]), "35мс");
    EXPECT_EQ(groups()[0]->title(), "Европа");

    EXPECT_EQ(groups()[1]->title(), "Другие регионы");
    EXPECT_EQ(part_text(r[2], RowPart::Flag), "??");
    EXPECT_EQ(part_text(r[2], RowPart::Country), "");
    EXPECT_EQ(ping_of(r[2]), "84мс") << "a server without country is measured from the US base";
    EXPECT_EQ(part_text(r[2], RowPart::Speed), "1000 Мбит/с");
}

// The file exists but does not decode, so neither a picture nor the country code appears, in the
// servers tab and in the quick-connect row alike.
TEST_F(ServersTab, FlagFileThatIsNoImageLeavesAnEmptyFlagArea) {
    put_flag("de", "this is not a picture");
    catalogue().handle_servers_response(Json::array({server("de-1", "DE")}));
    ServerRow* row = row_of(all_rows().at(0));
    EXPECT_TRUE(row->text(RowPart::Flag).isEmpty());
    EXPECT_TRUE(row->flag_picture().isNull());
    auto* quick_flag = quick_rows().at(0)->findChild<QLabel*>("quick_server_flag");
    EXPECT_TRUE(quick_flag->text().isEmpty());
    // Qt::ReturnByValue picks the overload that returns a QPixmap object, so an absent picture is
    // found with isNull and not by comparing a pointer.
    EXPECT_TRUE(quick_flag->pixmap(Qt::ReturnByValue).isNull());
}

// Pings are kept and shown by name, not by record. Every result for "twin" goes to the first row
// of that name in each region, so the second European row keeps its placeholder.
TEST_F(ServersTab, OnlyTheFirstRowOfANameInARegionGetsItsPing) {
    catalogue().handle_servers_response(Json::array({server("twin", "DE", "127.0.0.1"), server("twin", "FR", "127.0.0.2"),
                                                 server("twin", "US", "127.0.0.3"), server("other", "SE")}));
    ASSERT_TRUE(wait_for_selection());
    const auto boxes = groups();
    ASSERT_EQ(boxes.size(), 2u);
    const auto europe = rows(boxes[0]);
    // Each twin's ping is shown in turn; the last (US, 84) stays.
    EXPECT_EQ(ping_of(europe[0]), "84мс");
    EXPECT_EQ(ping_of(europe[1]), "Измерение...");
    EXPECT_EQ(ping_of(rows(boxes[1])[0]), "84мс") << "the first twin of another region is updated too";
    // The table has one entry per name: a later twin overwrites the value, while the entry keeps
    // its place at the front.
    EXPECT_EQ(catalogue().pings().items().front(), (std::pair<std::string, int>{"twin", 84}));
    // So the lowest is "other" at 34.
    EXPECT_EQ((*connection().selected_server())["name"], "other");
}

TEST_F(ServersTab, ChoosesTheFirstOfTheTwinsInListOrder) {
    catalogue().handle_servers_response(
        Json::array({server("twin", "DE", "127.0.0.1"), server("twin", "DE", "127.0.0.2"), server("us", "US")}));
    ASSERT_TRUE(wait_for_selection());
    // Both twins share one ping entry, so the winning name has to be turned back into a record,
    // and the first one with that name is taken, although the second was measured last.
    EXPECT_EQ((*connection().selected_server())["ip_address"], "127.0.0.1");
}

TEST_F(ServersTab, EqualLowestPingsChooseTheFirstInTheList) {
    offsets = {0, 3, 0, 0};  // us 84, fi-1 30, de-1 25, de-2 25
    catalogue().handle_servers_response(
        Json::array({server("us", "US"), server("fi-1", "FI"), server("de-1", "DE"), server("de-2", "DE")}));
    ASSERT_TRUE(wait_for_selection());
    // de-1 and de-2 tie at 25 and the earlier one wins. Two slower servers stand before them, so
    // being first in the list is not enough by itself.
    EXPECT_EQ((*connection().selected_server())["name"], "de-1");
    EXPECT_TRUE(lines.has("Auto-selected fastest server: de-1 with ping 25ms"));
}

// The pings wait 100 ms after the list and the choice 500 ms after the pings;
// the test runs the two delays itself, so no clock is read.
TEST_F(ServersTab, ChoiceFollowsTheListAfterItsTwoDelaysAndMovesARunningConnection) {
    stage_connection();
    // A US server is picked by hand so that the automatic choice of the German one is a visible
    // change.
    connection().select_server(server("manual", "US"));
    connection().toggle_connection();
    ASSERT_TRUE(connection().is_connected());
    // Drops the events of the manual start, so the vpn_started found below can only come from the
    // restart.
    capture.clear();

    catalogue().handle_servers_response(Json::array({server("us", "US"), server("de", "DE", "127.0.0.5")}));
    EXPECT_TRUE(catalogue().pings().empty()) << "pings follow later";
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().delay_ms, 100);

    // Runs the ping step, which itself queues the choice; that is why pending holds one entry
    // again afterwards, now with the longer delay.
    run_next_delay();
    EXPECT_EQ(catalogue().pings().size(), 2u);
    EXPECT_EQ((*connection().selected_server())["name"], "manual") << "the choice waits for its own delay";
    EXPECT_FALSE(capture.has("server_selected_ui"));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().delay_ms, 500);

    run_next_delay();
    EXPECT_EQ((*connection().selected_server())["name"], "de");
    EXPECT_TRUE(pending.empty());
    const int selected = capture.index_of("server_selected_ui");
    ASSERT_GE(selected, 0);
    EXPECT_EQ(capture.named("server_selected_ui")[0]["properties"]["server_name"], "de");
    // Each search begins at the event found before it, which proves the order: selected, then
    // stopped, then started.
    const int stopped = capture.index_of("vpn_stopped", selected);
    ASSERT_GT(stopped, selected) << "the running connection is restarted";
    EXPECT_GT(capture.index_of("vpn_started", stopped), stopped);
    EXPECT_TRUE(connection().is_connected());
}

// Two lists close together: each schedules its own run and its own choice,
// and each run starts from an empty table.
TEST_F(ServersTab, EveryListSchedulesItsOwnRunAndChoice) {
    // The second list arrives before the first one's ping step has run. Nothing is cancelled, so
    // two ping steps wait, and each of them later queues a choice of its own.
    catalogue().handle_servers_response(Json::array({server("a", "DE"), server("b", "US")}));
    catalogue().handle_servers_response(Json::array({server("c", "FR")}));
    ASSERT_EQ(pending.size(), 2u);
    run_next_delay();
    run_next_delay();
    // A step reads the list that is current when it runs. Had the first run measured its own list,
    // or had the table not been emptied, "a" and "b" would be here as well.
    EXPECT_EQ(catalogue().pings().size(), 1u) << "both runs measured the latest list";
    ASSERT_EQ(pending.size(), 2u);
    run_next_delay();
    run_next_delay();
    const auto choices = capture.named("server_selected_ui");
    ASSERT_EQ(choices.size(), 2u);
    for (const auto& c : choices) EXPECT_EQ(c["properties"]["server_name"], "c");
}

TEST_F(ServersTab, QuickConnectShowsUpToFiveDistinctServers) {
    Json three = Json::array({server("a", "DE"), server("b", "FR"), server("c", "US")});
    catalogue().handle_servers_response(three);
    // Collected in a set because the panel's order is random; with three servers all of them must
    // appear.
    std::set<QString> shown;
    for (QWidget* q : quick_rows()) shown.insert(child_text(q, "quick_server_country"));
    EXPECT_EQ(shown, (std::set<QString>{"Германия", "Франция", "США"}));

    Json twelve = Json::array();
    // The codes run from CA to CL, since 'A' + 11 is 'L'. Each server has its own code, so
    // different labels in the panel stand for different servers.
    for (int i = 0; i < 12; ++i) twelve.push_back(server("s" + std::to_string(i), "C" + std::string(1, char('A' + i))));
    std::set<std::vector<QString>> samples;
    for (int round = 0; round < 20; ++round) {
        catalogue().handle_servers_response(twelve);
        std::vector<QString> codes;
        for (QWidget* q : quick_rows()) {
            EXPECT_EQ(q->objectName(), "quick_server_row");
            codes.push_back(child_text(q, "quick_server_country"));
        }
        ASSERT_EQ(codes.size(), 5u);
        EXPECT_EQ(std::set<QString>(codes.begin(), codes.end()).size(), 5u) << "drawn without replacement";
        samples.insert(codes);
    }
    // The order of the five counts, and twelve servers allow 12*11*10*9*8 = 95040 ordered draws.
    // With even draws, twenty equal ones in a row are practically impossible.
    EXPECT_GT(samples.size(), 1u) << "the five are drawn at random";
}

// Records whose fields have the wrong type must not bring the window down.
TEST_F(ServersTab, CountryThatIsNoTextFailsTheViewsAndLeavesTheTabEmpty) {
    // Both values are present but no text: null and a number. The whole path runs once for each.
    for (const Json& bad : {Json(nullptr), Json(44)}) {
        SCOPED_TRACE(bad.dump());
        capture.clear();
        Json broken = server("broken", "DE");
        broken["country"] = bad;
        // The bad record stands in the middle, so the checks can tell what was done before it from
        // what was never reached after it.
        catalogue().handle_servers_response(Json::array({server("ok", "DE"), broken, server("late", "FI")}));
        settle();
        EXPECT_TRUE(groups().empty());
        // Not even the stretch or the loading label is left: the old content is already gone when
        // building the new rows fails.
        EXPECT_EQ(servers_layout()->count(), 0);
        EXPECT_EQ(lines.starting_with("Error updating servers tab: ").size() > 0, true);
        EXPECT_FALSE(lines.starting_with("Error updating quick connect servers: ").empty());
        EXPECT_FALSE(lines.starting_with("Error starting ping measurements: ").empty());
        // The run stops at the broken server: "late" gets no ping, nothing is chosen.
        EXPECT_TRUE(catalogue().pings().get("ok"));
        EXPECT_FALSE(catalogue().pings().get("late"));
        EXPECT_FALSE(capture.has("server_selected_ui"));
        // At least one exception each for the servers tab, the quick-connect rows and the ping
        // run, which fail separately; one failure does not keep the others from being tried.
        EXPECT_GE(capture.named("$exception").size(), 3u);
    }
}

// Here the entries themselves are no objects, so there are no fields to read at all. The valid
// record comes first to show how far the run gets.
TEST_F(ServersTab, ListEntryThatIsNoRecordIsAFailureNotACrash) {
    catalogue().handle_servers_response(Json::array({server("ok", "DE"), Json(42), Json("text")}));
    settle();
    EXPECT_FALSE(lines.starting_with("Error updating servers tab: ").empty());
    EXPECT_FALSE(lines.starting_with("Error starting ping measurements: ").empty());
    // Results are stored as they are measured, so the ping taken before the failure stays, but a
    // run that broke off leads to no choice.
    EXPECT_TRUE(catalogue().pings().get("ok"));
    EXPECT_FALSE(capture.has("server_selected_ui")) << "the measurement stops at the entry";
}

}  // namespace
