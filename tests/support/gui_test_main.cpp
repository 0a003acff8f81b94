// Test entry point for widget tests: one QApplication for the process, on
// the offscreen platform, with the per-user places (data folder, GSettings
// keyfile) redirected to a fresh temporary folder, so no test ever touches
// the real user's proxy settings or session.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kavri-gui-test-XXXXXX"));
    if (!home.isValid()) return 2;
    const QByteArray root = home.path().toLocal8Bit();
    setenv("APPDATA", (root + "/appdata").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Qt's platform plugins keep a few allocations until process end; leak
// reports from widget tests would only show those.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
