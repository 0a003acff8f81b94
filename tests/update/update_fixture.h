#pragma once
// The real window in a private working directory, pointed at devservice on
// an ephemeral loopback port; the version check is started by the test, its
// query time-out is the test's to choose.

#include "dev_service.h"
#include "kavrivpn/update/update_check.h"
#include "kavrivpn/update/update_checker_thread.h"
#include "support/event_capture.h"
#include "support/files.h"
#include "support/line_capture.h"
#include "support/test_paths.h"
#include "support/test_window.h"

#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kavri::testing {

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.path());
        service.start();
    }
    void TearDown() override {
        window.reset();
        service.stop();
    }

    // nullopt: no version file at all.
    void write_version_file(const std::optional<std::string>& content) {
        QFile::remove(dir.path() + "/version.txt");
        if (content) write_file(dir.path().toStdString() + "/version.txt", *content);
    }
    void put_logo() {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/logo.png"), dir.path() + "/logo.png"));
    }

    // `base_url` empty: the fixture's service.
    VPNClient& make_window(std::chrono::milliseconds query_timeout = std::chrono::seconds(10),
                           const std::string& base_url = {}) {
        auto bundle = collab.bundle();
        bundle.settings.base_url = base_url.empty() ? service.base_url() : base_url;
        bundle.update_timing.query_timeout = query_timeout;
        window = std::make_unique<VPNClient>(std::move(bundle));
        return *window;
    }

    update::UpdateCheck* check() const { return window->findChild<update::UpdateCheck*>("update_check"); }

    static bool wait_for(const std::function<bool()>& condition, int timeout_ms = 60000) {
        return QTest::qWaitFor(condition, timeout_ms);
    }

    // Runs the check to its end: the query has finished and its signal has
    // been handled on this thread.
    void run_check() {
        window->check_for_updates();
        update::UpdateCheckerThread* thread = check()->update_checker();
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(wait_for([&] { return thread->isFinished(); })) << "the query never ended";
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    int update_tab_index() const {
        for (int i = 0; i < window_tabs(*window)->count(); ++i) {
            if (window_tabs(*window)->tabText(i) == "Обновление") return i;
        }
        return -1;
    }
    bool screen_shown() const { return update_tab_index() >= 0; }

    QTemporaryDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    devservice::DevService service;
    EventCapture capture;
    LineCapture lines;
    TestCollaborators collab;
    std::unique_ptr<VPNClient> window;
};

}  // namespace kavri::testing
