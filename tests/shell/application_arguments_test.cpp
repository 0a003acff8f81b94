// The command line an elevated relaunch gets: everything the program
// received, the toolkit's own options included, which QApplication takes out
// of argv while it is constructed.
#include "kavrivpn/shell/application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ApplicationArguments, KeepsTheOptionsTheToolkitTakesOutOfArgv) {
    const std::vector<std::string> given{"/opt/kavri/kavrivpn", "-style", "Fusion", "-reverse", "--keep-me", "x y"};
    std::vector<std::string> storage = given;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(given.size());

    kavri::shell::Application app(argc, argv.data());

    EXPECT_EQ(app.received_arguments(), given);
    // What reading argv after construction would have given.
    std::vector<std::string> left(argv.data(), argv.data() + argc);
    EXPECT_EQ(left, (std::vector<std::string>{"/opt/kavri/kavrivpn", "--keep-me", "x y"}));
}

}  // namespace

// Qt's platform plugins keep a few allocations until process end.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
