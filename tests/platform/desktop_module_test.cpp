// The token's protection and GNOME's proxy settings are in the desktop
// module, looked for beside the running program whatever the working
// directory. Without it both fail the way they fail when the service does:
// a reported error, no crash, and the program goes on.
#include "analytics/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using kavri::analytics::testing::ChildResult;
using kavri::analytics::testing::run_child;
using kavri::analytics::testing::TempDir;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DesktopModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"program", "elsewhere", "keys"}) fs::create_directories(root_.path() / folder);
        fs::copy_file(DESKTOP_PROBE, program() / "desktop_probe");
    }

    fs::path program() const { return root_.path() / "program"; }
    fs::path elsewhere() const { return root_.path() / "elsewhere"; }
    fs::path module_in(const fs::path& folder) const { return folder / "kavrivpn-desktop.so"; }

    // Runs the copied probe from the other folder.
    ChildResult run() {
        return run_child("/bin/sh",
                         {"-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", elsewhere().string(),
                          (program() / "desktop_probe").string(), (root_.path() / "keys").string()},
                         {});
    }

    TempDir root_;
};

TEST_F(DesktopModuleLoading, FoundBesideTheProgramItProtectsTheTokenAndSwitchesTheProxy) {
    fs::copy_file(DESKTOP_MODULE, module_in(program()));
    const ChildResult r = run();
    ASSERT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.out;
    EXPECT_EQ(r.code, 0);
    const std::vector<std::string> expected = {"protect ok", "unprotect ok probe-token", "proxy read ok",
                                               "proxy write ok"};
    EXPECT_EQ(lines_of(r.out), expected);
}

TEST_F(DesktopModuleLoading, WhatCannotBeLoadedFailsEachOperationWithItsReason) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;  // in every failure's text
    };
    const std::vector<Case> cases = {
        {"missing, even with one in the working directory",
         [this] { fs::copy_file(DESKTOP_MODULE, module_in(elsewhere())); }, "cannot open shared object file"},
        {"not a library", [this] { std::ofstream(module_in(program())) << "not a library"; }, "kavrivpn-desktop.so"},
        {"a library of something else", [this] { fs::copy_file(FOREIGN_LIBRARY, module_in(program())); },
         "not a module of this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(module_in(program()));
        fs::remove(module_in(elsewhere()));
        c.arrange();
        const ChildResult r = run();
        ASSERT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        const std::vector<std::string> starts = {
            "protect failed the desktop module is not loaded: ",
            "proxy read failed GNOME's proxy settings can't be opened: the desktop module is not loaded: ",
            "proxy write failed GNOME's proxy settings can't be opened: the desktop module is not loaded: "};
        for (size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(c.reason), std::string::npos) << lines[i];
        }
        EXPECT_TRUE(fs::is_empty(root_.path() / "keys")) << "a key was made without the module";
    }
}

// The suites load the module from beside their own programs: that must be
// the module just built, not what an earlier build left there.
TEST(DesktopModuleBesideTheTests, IsTheOneBuilt) {
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "kavrivpn-desktop.so";
    ASSERT_TRUE(fs::exists(beside));
    EXPECT_TRUE(fs::equivalent(beside, DESKTOP_MODULE)) << beside << " is not " << DESKTOP_MODULE;
}

}  // namespace
