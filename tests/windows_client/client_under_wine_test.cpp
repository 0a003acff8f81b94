// The staged Windows client (windows/stage, the tree an installer lays out)
// run under Wine on an X server of the test's own, as a user starts it: from
// its folder, against devservice on loopback. Wine's X11 driver makes the
// client's window an X window, so what a person would see is found and
// photographed through the X server; what the client sent is what devservice
// received. The client's sweep of "xray" processes sees only the processes of
// the test's own Wine prefix.
#include "dev_service.h"
#include "support/process_watch.h"
#include "support/test_environment.h"
#include "support/x_display.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using kavri::testing::XDisplay;

namespace {

const char* const kWindowTitle = "KAVRI VPN Client";
const char* const kNewerVersion = "9.9.9";
const char* const kKey = "phc_winetestkeywinetestkeywinetestkeywine";
// Generous: a Wine start of a Qt program on a loaded two-core machine may
// take long; what is asserted is that each step comes at all.
constexpr int kBoundMs = 180000;

bool wait_until(const std::function<bool()>& done) {
    return kavri::testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        kBoundMs, 50);
}

// The event names devservice's PostHog receiver wrote, one JSON object a line.
std::set<std::string> received_events(const std::filesystem::path& file) {
    std::set<std::string> names;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.contains("event") && event["event"].is_string())
            names.insert(event["event"].get<std::string>());
    }
    return names;
}

class ClientUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        output = QString(KAVRI_WINDOWS_TEST_OUTPUT_DIR "/%1").arg(info->name());
        QDir(output).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(output));

        root = kavri::test::test_root();
        events_file = root / "posthog-events.jsonl";
        kavri::devservice::DevService::Options options;
        options.posthog_events_file = events_file;
        options.latest_version = kNewerVersion;
        service = std::make_unique<kavri::devservice::DevService>(options);
        service->start();

        // The staged tree as an install would have it, in a folder of the
        // test's own: the client writes its flag pictures beside itself.
        std::filesystem::copy(KAVRI_WINDOWS_STAGE_DIR, root / "install", std::filesystem::copy_options::recursive);
        client_folder = root / "install" / "app" / "client";
        ASSERT_NO_FATAL_FAILURE(write_config());

        ASSERT_TRUE(x.start()) << "Xvfb gave no display: " << x.complaints();
        wine_dir = QString::fromStdString((root / "wine").string());
        QProcess start;
        start.setProcessEnvironment(wine_environment());
        start.start("bash", {KAVRI_WINE_SESSION, "start", wine_dir});
        ASSERT_TRUE(start.waitForFinished(kBoundMs) && start.exitCode() == 0)
            << "the Wine session did not start: " << start.readAllStandardOutput().toStdString()
            << start.readAllStandardError().toStdString();
    }

    void TearDown() override {
        for (QProcess* p : {&client, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        QProcess stop;
        stop.start("bash", {KAVRI_WINE_SESSION, "stop", wine_dir});
        stop.waitForFinished(kBoundMs);
        if (service) service->stop();
    }

    // Every address the client is given is the stand-in's, on loopback.
    void write_config() {
        const std::string base = service->base_url();
        std::ofstream ini(client_folder / "kavrivpn.ini");
        ini << "[service]\nbase_url = " << base << "\n[posthog]\nkey = " << kKey << "\nhost = " << base
            << "/posthog\n[flags]\nservice_url = " << base << "\n";
        ASSERT_TRUE(ini.good());
    }

    QProcessEnvironment wine_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KAVRI_WINE_DISPLAY", x.name());
        // Settings come from the file beside the client only.
        for (const char* name : {"KAVRIVPN_CONFIG", "KAVRIVPN_BASE_URL", "KAVRIVPN_POSTHOG_KEY", "KAVRIVPN_POSTHOG_HOST"})
            env.remove(name);
        return env;
    }

    // Starts a Windows program of the session from the client's folder.
    void start_in_wine(QProcess& process, const QString& program, const QStringList& args = {}) {
        process.setProcessEnvironment(wine_environment());
        process.setWorkingDirectory(QString::fromStdString(client_folder.string()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("bash", QStringList{KAVRI_WINE_SESSION, "run", wine_dir, program} + args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    QString client_exe() const { return QString::fromStdString((client_folder / "kavrivpn.exe").string()); }

    // The client's diagnostic lines so far.
    const QString& client_output() {
        client_lines += QString::fromUtf8(client.readAll());
        return client_lines;
    }

    QString output;
    std::filesystem::path root, events_file, client_folder;
    std::unique_ptr<kavri::devservice::DevService> service;
    XDisplay x;
    QString wine_dir;
    QProcess client, second;
    QString client_lines;
};

TEST_F(ClientUnderWine, ShowsItsWindowTalksThroughItsHttpModuleAndQuitsWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(start_in_wine(client, client_exe()));
    ASSERT_TRUE(x.wait_for_window(kWindowTitle, kBoundMs))
        << "no window titled \"" << kWindowTitle << "\"; the client said:\n" << client_output().toStdString();

    // The version check goes out through kavrivpn-http.dll two seconds
    // after the window; the newer version turns the window to the update
    // screen, which records that it was shown.
    ASSERT_TRUE(wait_until([&] { return service->count("GET", "/api/version/win") > 0; }))
        << client_output().toStdString();
    EXPECT_TRUE(x.screenshot_window(kWindowTitle, output + "/window.png")) << x.last_error();

    // A second start only brings the first one's window forward and ends.
    ASSERT_NO_FATAL_FAILURE(start_in_wine(second, client_exe()));
    ASSERT_TRUE(second.waitForFinished(kBoundMs)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    ASSERT_TRUE(wait_until([&] { return client_output().contains("Another start brought the window forward"); }))
        << client_output().toStdString();
    EXPECT_EQ(client.state(), QProcess::Running);

    // Asked to quit by the uninstaller's start (kavrivpn.exe --quit), it
    // ends as at a tray quit, sending what it recorded on the way out.
    QProcess quit;
    ASSERT_NO_FATAL_FAILURE(start_in_wine(quit, client_exe(), {"--quit"}));
    ASSERT_TRUE(quit.waitForFinished(kBoundMs)) << "the quitting start did not end";
    const QString quit_said = QString::fromUtf8(quit.readAll());
    EXPECT_EQ(quit.exitCode(), 0) << quit_said.toStdString();
    EXPECT_TRUE(quit_said.contains("The running client quit")) << quit_said.toStdString();
    ASSERT_TRUE(client.waitForFinished(kBoundMs)) << "the client did not quit: " << client_output().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client_output().toStdString();

    const QString& said = client_output();
    EXPECT_FALSE(said.contains("HTTP module not loaded")) << said.toStdString();
    const auto events = received_events(events_file);
    for (const char* name : {"update_interface_shown", "second_instance_redirected"})
        EXPECT_TRUE(events.count(name)) << name << " was not received; the client said:\n" << said.toStdString();
    std::ofstream(output.toStdString() + "/client.log") << said.toStdString();
}

}  // namespace
