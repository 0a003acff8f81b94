#pragma once
// What the servers-tab tests share, whether the tabs sit in the window or
// stand on their own: the catalogue's delays on a clock of the test's own,
// the simulated ping offsets the test gives, and the rows and boxes as a
// user sees them. A fixture says where the catalogue, the controller and the
// two layouts are.

#include "common/json.h"
#include "kavrivpn/connection/connection_controller.h"
#include "kavrivpn/connection/server_catalogue.h"
#include "kavrivpn/connection/servers_tab_row.h"
#include "support/event_capture.h"
#include "support/line_capture.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kavri::testing {

class ServersTabFixture : public ::testing::Test {
protected:
    virtual connection::ServerCatalogue& catalogue() const = 0;
    virtual connection::ConnectionController& connection() const = 0;
    virtual QLayout* servers_layout() const = 0;
    virtual QLayout* quick_connect_layout() const = 0;
    // Connecting needs a subscription link and a core: the staged devcore
    // at ../../core/linux/xray from a client folder inside the test's folder.
    virtual void set_subscription_link(const std::string& link) = 0;

    // Offsets come from `offsets` in turn, 0 once it runs out.
    connection::ServerCatalogue::Jitter ping_jitter() {
        return [this](int, int) {
            if (offsets.empty()) return 0;
            const int v = offsets.front();
            offsets.pop_front();
            return v;
        };
    }
    connection::ServerCatalogue::Delay catalogue_delay() {
        return [this](int delay_ms, std::function<void()> task) {
            pending.push_back({delay_ms, now_ms + delay_ms, std::move(task)});
        };
    }

    // The catalogue's delayed tasks (pings, choice) wait on a clock of the
    // test's own: the one due first runs next, and the clock moves to its
    // time. No test waits on the wall clock for them.
    struct Pending {
        int delay_ms;
        long due_ms;
        std::function<void()> task;
    };
    void run_next_delay() {
        ASSERT_FALSE(pending.empty());
        const auto due_first = std::min_element(pending.begin(), pending.end(),
                                                [](const Pending& a, const Pending& b) { return a.due_ms < b.due_ms; });
        Pending next = std::move(*due_first);
        pending.erase(due_first);
        now_ms = next.due_ms;
        next.task();
        QCoreApplication::processEvents();
    }
    // Runs every delayed task, and those they start, as their times come.
    void settle() {
        while (!pending.empty()) run_next_delay();
        QCoreApplication::processEvents();
    }
    // The measurement run and the automatic choice that follow a list.
    bool wait_for_selection() {
        settle();
        return capture.has("server_selected_ui");
    }

    std::vector<QGroupBox*> groups() const {
        std::vector<QGroupBox*> out;
        for (int i = 0; i < servers_layout()->count(); ++i) {
            if (auto* box = qobject_cast<QGroupBox*>(servers_layout()->itemAt(i)->widget())) out.push_back(box);
        }
        return out;
    }
    static std::vector<QWidget*> rows(QGroupBox* box) {
        std::vector<QWidget*> out;
        for (int i = 0; i < box->layout()->count(); ++i) {
            if (QWidget* w = box->layout()->itemAt(i)->widget()) out.push_back(w);
        }
        return out;
    }
    std::vector<QWidget*> all_rows() const {
        std::vector<QWidget*> out;
        for (QGroupBox* box : groups()) {
            for (QWidget* r : rows(box)) out.push_back(r);
        }
        return out;
    }
    std::vector<QWidget*> quick_rows() const {
        std::vector<QWidget*> out;
        for (int i = 0; i < quick_connect_layout()->count(); ++i) {
            if (QWidget* w = quick_connect_layout()->itemAt(i)->widget()) out.push_back(w);
        }
        return out;
    }
    static connection::ServerRow* row_of(QWidget* row) {
        auto* painted = qobject_cast<connection::ServerRow*>(row);
        EXPECT_TRUE(painted) << "a servers-tab row";
        return painted;
    }
    static QString ping_of(QWidget* row) { return row_of(row)->text(connection::RowPart::Ping); }
    static QString part_text(QWidget* row, connection::RowPart part) { return row_of(row)->text(part); }
    static QString child_text(QWidget* row, const char* name) { return row->findChild<QLabel*>(name)->text(); }

    void put_flag(const QString& code, const std::string& bytes) {
        QDir().mkpath("flags");
        QFile f("flags/" + code + ".png");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    void stage_connection() {
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/run/app/client"));
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/run/core/linux"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_CORE_DIR "/xray"), dir.path() + "/run/core/linux/xray"));
        previous_dir = QDir::currentPath();
        QDir::setCurrent(dir.path() + "/run/app/client");
        staged = true;
        set_subscription_link(
            "vless://catalogue-user@vpn.example.test:443?security=reality&sni=www.example.test&pbk=KEY&sid=01");
    }
    // Back to the test's folder after a staged connection.
    void leave_run_folder() {
        if (staged) QDir::setCurrent(previous_dir);
        staged = false;
    }

    QTemporaryDir dir;
    EventCapture capture;
    LineCapture lines;
    std::deque<int> offsets;
    long now_ms = 0;
    std::deque<Pending> pending;
    QString previous_dir;
    bool staged = false;
};

inline Json server(const std::string& name, const std::string& country, const std::string& ip = "127.0.0.9") {
    return Json{{"name", name}, {"country", country}, {"ip_address", ip}, {"connection_speed", 1000}};
}

}  // namespace kavri::testing
