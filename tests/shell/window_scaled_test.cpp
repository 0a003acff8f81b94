// The real window on a screen scaled 2x (QT_SCALE_FACTOR=2 on an X server of
// its own, 2800 x 1600 device pixels, so 1400 x 800 for the window): the
// first window lies inside the screen, and the pictures are drawn from
// their double size files. With KAVRI_FIT_SHOTS=<dir> the whole screen's
// picture of every tab lands there. Its own main starts the X server before
// the application object exists.

#include "account/account_window.h"
#include "dashboard/card_reading.h"

#include "accounts.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "kavrivpn/shell/application.h"
#include "kavrivpn/window/collaborators.h"
#include "kavrivpn/window/first_placement.h"
#include "kavrivpn/kit/shipped_picture.h"
#include "support/find_widget.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kavri;
using namespace kavri::testing;

namespace {

TEST(FirstPlacement, KeepsTheDefaultWhereItFitsAndStaysInsideTheScreenElsewhere) {
    const QRect wanted(100, 100, 1400, 800);
    const QSize minimum(1200, 600);
    struct Case {
        const char* name;
        QRect available;
        QRect placed;
    } cases[] = {
        {"a large screen", {0, 0, 1920, 1080}, wanted},
        {"no screen known", {}, wanted},
        {"2x on 2800 x 1600", {0, 0, 1400, 800}, {0, 0, 1400, 800}},
        {"2x with a top panel", {0, 27, 1400, 773}, {0, 27, 1400, 773}},
        {"1440 x 900: moved, not shrunk", {0, 0, 1440, 900}, {40, 100, 1400, 800}},
        {"a second screen on the right", {1920, 0, 1440, 900}, {1920, 100, 1400, 800}},
        {"smaller than the minimum", {0, 0, 1024, 576}, {0, 0, 1200, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::first_placement(wanted, minimum, c.available), c.placed);
    }
}

TEST(ShippedPicture, AScaledScreenGetsTheDoubleSizeFile) {
    QTemporaryDir dir;
    QImage one(4, 4, QImage::Format_ARGB32);
    one.fill(Qt::red);
    ASSERT_TRUE(one.save(dir.filePath("pic.png"), "png"));
    QImage two(8, 8, QImage::Format_ARGB32);
    two.fill(Qt::blue);
    ASSERT_TRUE(two.save(dir.filePath("pic@2x.png"), "png"));
    ASSERT_TRUE(one.save(dir.filePath("alone.png"), "png"));
    struct Case {
        const char* file;
        qreal ratio;
        QColor colour;
    } cases[] = {{"pic.png", 1.0, Qt::red}, {"pic.png", 2.0, Qt::blue}, {"alone.png", 2.0, Qt::red}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.ratio));
        const QPixmap shown = shell::shipped_picture_at(dir.filePath(c.file), QSize(4, 4), c.ratio);
        EXPECT_EQ(shown.devicePixelRatio(), c.ratio);
        EXPECT_EQ(shown.size(), QSize(4, 4) * c.ratio);
        EXPECT_EQ(shown.toImage().pixelColor(1, 1), c.colour);
    }
}

constexpr const char* kScaledEmail = "scaled.user@kavrivpn.local";
constexpr const char* kScaledPassword = "scaled-secret-pass";

class ScaledWindow : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        for (const char* name : {"logo.png", "logo@2x.png", "power.png", "power@2x.png"})
            QFile::copy(QStringLiteral(KAVRIVPN_TEST_STAGE_DIR "/") + name, dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(service.accounts().create(kScaledEmail, kScaledPassword));
        add_secret(kScaledPassword);
        auto bundle = collab.bundle();
        bundle.settings.base_url = service.base_url();
        // The screen as the desktop tells it, as the client's start asks.
        bundle.available_screen = shell::primary_screen_room;
        window = std::make_unique<VPNClient>(std::move(bundle));
        window->show();
        ASSERT_TRUE(wait_for([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        settle();
    }
    void screen_picture(const QString& name) {
        const QString folder = qEnvironmentVariable("KAVRI_FIT_SHOTS");
        if (folder.isEmpty()) return;
        settle_cards();
        settle(300);
        QProcess import;
        import.start("import", {"-window", "root", folder + "/2x-" + name + ".png"});
        EXPECT_TRUE(import.waitForFinished(60000) && import.exitCode() == 0) << import.readAllStandardError().toStdString();
    }
    std::unique_ptr<VPNClient> window;
};

TEST_F(ScaledWindow, TheFirstWindowLiesInsideTheScreen) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(screen.size(), QSize(1400, 800));
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    screen_picture("0-first-start");
}

TEST_F(ScaledWindow, EveryTabIsDrawnWithSharpPictures) {
    QSignalSpy rebuilds(&window->dashboard(), &account::DashboardTab::cards_refreshed);
    window_tabs(*window)->setCurrentIndex(VPNClient::LoginTab);
    screen_picture("1-sign-in");
    sign_in(*window, kScaledEmail, kScaledPassword);
    ASSERT_TRUE(wait_for([&] { return rebuilds.count() >= 2; }));
    ASSERT_TRUE(wait_for([&] { return window->connection().selected_server().has_value(); }));
    for (int index : {VPNClient::ConnectionTab, VPNClient::ServersTab, VPNClient::TariffsTab, VPNClient::DashboardTab}) {
        window_tabs(*window)->setCurrentIndex(index);
        screen_picture(QString::number(index));
    }
    // The power button: 120 px drawn from 240 device pixels.
    auto* power = named<QPushButton>(*window, "circular_power_button");
    ASSERT_TRUE(power);
    const QPixmap icon = power->icon().pixmap(window->windowHandle(), power->iconSize());
    EXPECT_EQ(power->iconSize(), QSize(120, 120));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_EQ(icon.size(), QSize(240, 240));
    // The update screen too.
    service.set_latest_version("9.9.9");
    window->check_for_updates();
    ASSERT_TRUE(wait_for([&] {
        return window_tabs(*window)->currentWidget()->objectName() == QStringLiteral("update_tab");
    }));
    screen_picture("6-update");
    const QPixmap update_logo = named<QLabel>(*window, "update_logo")->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(update_logo.devicePixelRatio(), 2.0);
    EXPECT_EQ(update_logo.size(), QSize(240, 240));
    // Every header's logo: 40 px from 80.
    const auto logos = window->findChildren<QLabel*>(QStringLiteral("header_logo"));
    ASSERT_FALSE(logos.isEmpty());
    for (QLabel* logo : logos) {
        const QPixmap shown = logo->pixmap(Qt::ReturnByValue);
        EXPECT_EQ(shown.devicePixelRatio(), 2.0);
        EXPECT_EQ(shown.size(), QSize(80, 80));
    }
}

// An X server of the test's own, as long as the process lives. Xvfb says
// its display number on its standard output, a pipe here.
pid_t start_x_server_once(std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", "1", "-screen", "0", "2800x1600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (got <= 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + std::string(buffer, static_cast<size_t>(got));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    // Two servers starting together can both take a display number, and the
    // one that loses it ends after it said so: a server that is gone before
    // its socket stands is another go, not a display.
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 20) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        if (access(socket.c_str(), F_OK) == 0) return pid;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Xvfb now and then ends at once when many start together: another go.
pid_t start_x_server(std::string& display) {
    for (int tried = 0; tried < 3; ++tried) {
        const pid_t pid = start_x_server_once(display);
        if (pid > 0) return pid;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no screen.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::string display;
    const pid_t server = start_x_server(display);
    if (server <= 0) {
        fprintf(stderr, "Xvfb gave no display\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    int code = 0;
    {
        // The client's own application object.
        shell::Application app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return code;
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
