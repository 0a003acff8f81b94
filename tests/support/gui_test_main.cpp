// Test entry point for widget tests: one QApplication for the process, on
// the offscreen platform. The per-user places (data folder, GSettings
// keyfile) are already private to the process (test_environment.cpp).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Qt's platform plugins keep a few allocations until process end; leak
// reports from widget tests would only show those.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
