// The token's protection (the token module) and GNOME's proxy settings with
// the secret service (the desktop module) are looked for beside the running
// program, whatever the working directory. Without one, what needs it fails
// the way it fails when the service does — a reported error, never a crash —
// and what doesn't need it goes on.
#include "analytics/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using kavri::analytics::testing::ChildResult;
using kavri::analytics::testing::lines_of;
using kavri::analytics::testing::run_child;
using kavri::analytics::testing::TempDir;

namespace {

struct Module {
    const char* name;  // as the failures say it
    const char* built;
    const char* file_name;
};
const Module kToken{"token", TOKEN_MODULE, "kavrivpn-token.so"};
const Module kDesktop{"desktop", DESKTOP_MODULE, "kavrivpn-desktop.so"};

class PlatformModules : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"program", "elsewhere", "keys"}) fs::create_directories(root_.path() / folder);
        fs::copy_file(MODULES_PROBE, program() / "platform_modules_probe");
    }

    fs::path program() const { return root_.path() / "program"; }
    fs::path elsewhere() const { return root_.path() / "elsewhere"; }
    fs::path keys() const { return root_.path() / "keys"; }
    void put(const Module& module, const fs::path& folder) { fs::copy_file(module.built, folder / module.file_name); }
    void clear() {
        for (const fs::path& folder : {program(), elsewhere(), keys()})
            for (const Module* module : {&kToken, &kDesktop}) fs::remove(folder / module->file_name);
        fs::remove_all(keys());
        fs::create_directories(keys());
    }

    // Runs the copied probe from the other folder.
    ChildResult run() {
        return run_child("/bin/sh",
                         {"-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", elsewhere().string(),
                          (program() / "platform_modules_probe").string(), keys().string()},
                         {});
    }

    TempDir root_;
};

bool starts_with(const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; }

TEST_F(PlatformModules, FoundBesideTheProgramTheyProtectTheTokenAndSwitchTheProxy) {
    put(kToken, program());
    put(kDesktop, program());
    const ChildResult r = run();
    ASSERT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.out;
    EXPECT_EQ(r.code, 0);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "protect ok");
    // The tests have no secret service: the desktop module asked, and the
    // key went to the key file.
    EXPECT_TRUE(starts_with(lines[1], "notice No secret service answered (")) << lines[1];
    EXPECT_EQ(lines[1].find("module is not loaded"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "unprotect ok probe-token");
    EXPECT_EQ(lines[3], "proxy read ok");
    EXPECT_EQ(lines[4], "proxy write ok");
    EXPECT_TRUE(fs::exists(keys() / "token.key"));
}

TEST_F(PlatformModules, WhatCannotBeLoadedFailsWhatNeedsItWithTheReason) {
    struct Damage {
        const char* name;
        std::function<void(const Module&)> arrange;
        std::string reason;  // in the failure's text
    };
    const std::vector<Damage> damages = {
        {"missing, even with one in the working directory",
         [this](const Module& m) { put(m, elsewhere()); }, "cannot open shared object file"},
        {"not a library",
         [this](const Module& m) { std::ofstream(program() / m.file_name) << "not a library"; },
         "/program/kavrivpn-"},
        {"a library of something else",
         [this](const Module& m) { fs::copy_file(FOREIGN_LIBRARY, program() / m.file_name); },
         "not a module of this program"},
    };
    for (const Module* broken : {&kToken, &kDesktop}) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(broken->name) + " module " + damage.name);
            clear();
            put(broken == &kToken ? kDesktop : kToken, program());
            damage.arrange(*broken);
            const ChildResult r = run();
            ASSERT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.out;
            EXPECT_EQ(r.code, 0) << r.out;
            const auto lines = lines_of(r.out);
            const std::string not_loaded = std::string("the ") + broken->name + " module is not loaded: ";
            const auto says_why = [&](const std::string& line, const std::string& start) {
                EXPECT_TRUE(starts_with(line, start + not_loaded)) << line;
                EXPECT_NE(line.find(damage.reason), std::string::npos) << line;
            };
            if (broken == &kToken) {
                ASSERT_EQ(lines.size(), 3u) << r.out;
                says_why(lines[0], "protect failed ");
                EXPECT_EQ(lines[1], "proxy read ok");
                EXPECT_EQ(lines[2], "proxy write ok");
                EXPECT_TRUE(fs::is_empty(keys())) << "a key was made without the token module";
            } else {
                // No secret service answers: the token is protected with the
                // key file, and the notice says why.
                ASSERT_EQ(lines.size(), 5u) << r.out;
                EXPECT_EQ(lines[0], "protect ok");
                says_why(lines[1], "notice No secret service answered (");
                EXPECT_EQ(lines[2], "unprotect ok probe-token");
                says_why(lines[3], "proxy read failed GNOME's proxy settings can't be opened: ");
                says_why(lines[4], "proxy write failed GNOME's proxy settings can't be opened: ");
            }
        }
    }
}

// The suites load the modules from beside their own programs: they must be
// the modules just built, not what an earlier build left there.
TEST(PlatformModulesBesideTheTests, AreTheOnesBuilt) {
    for (const Module* module : {&kToken, &kDesktop}) {
        const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / module->file_name;
        ASSERT_TRUE(fs::exists(beside)) << beside;
        EXPECT_TRUE(fs::equivalent(beside, module->built)) << beside << " is not " << module->built;
    }
}

}  // namespace
