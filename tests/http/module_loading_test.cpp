// The HTTP module is looked for beside the running program, whatever the
// working directory; without it every exchange fails, one line says why, and
// the program goes on.
#include "analytics/test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using kavri::analytics::testing::ChildResult;
using kavri::analytics::testing::lines_of;
using kavri::analytics::testing::run_child;
using kavri::analytics::testing::TempDir;

namespace {

// rfind with position 0 tries a match at the start of the line alone, so text further along does
// not count.
long count_starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Gives each test a server in this process, a program folder holding a copy of the probe, and an
// empty folder to run it from. The module is left out, so each test decides where it lies.
class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        fs::create_directories(root_.path() / "program");
        fs::create_directories(root_.path() / "elsewhere");
        // A copy, so that the folder the program runs from holds nothing but what the test puts
        // there.
        fs::copy_file(HTTP_PROBE, program_folder() / "http_probe");
    }
    void TearDown() override {
        server_.stop();
        // TearDown also runs when the port assertion in SetUp has failed, and then no thread was
        // started; joining it would throw.
        if (thread_.joinable()) thread_.join();
    }

    fs::path program_folder() const { return root_.path() / "program"; }
    fs::path elsewhere() const { return root_.path() / "elsewhere"; }
    void put_module_in(const fs::path& folder) { fs::copy_file(HTTP_MODULE, folder / "kavrivpn-http.so"); }

    // Runs the copied program from `working_dir`, named by `program`
    // (absolute, or relative to `working_dir`).
    ChildResult run(const fs::path& working_dir, const std::string& program, int threads = 1) {
        // The paths reach the script as $1 to $4, with "sh" filling $0, so blanks in them do not
        // split. exec puts the probe in the shell's place, so the exit code or signal seen is the
        // probe's own.
        return run_child("/bin/sh",
                         {"-c", "cd \"$1\" && exec \"$2\" \"$3\" /hello \"$4\"", "sh", working_dir.string(), program,
                          "http://127.0.0.1:" + std::to_string(port_), std::to_string(threads)},
                         {});
    }

    TempDir root_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(ModuleLoading, FoundBesideTheProgramFromAnyWorkingDirectory) {
    put_module_in(program_folder());
    // The second name is relative to elsewhere(), where the program is started, so it leads back
    // to the folder with the module.
    for (const std::string& program : {(program_folder() / "http_probe").string(), std::string("../program/http_probe")}) {
        const ChildResult r = run(elsewhere(), program);
        ASSERT_TRUE(r.exited) << program;
        EXPECT_EQ(r.code, 0) << program;
        EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"answered 200 hi"}) << program;
    }
}

TEST_F(ModuleLoading, WhatCannotBeLoadedFailsEveryExchangeWithOneLine) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"missing, even with one in the working directory", [this] { put_module_in(elsewhere()); }},
        {"not a library", [this] { std::ofstream(program_folder() / "kavrivpn-http.so") << "not a library"; }},
        {"a library of something else", [this] { fs::copy_file(HTTP_FOREIGN_LIBRARY, program_folder() / "kavrivpn-http.so"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what the last one placed must go: copy_file throws when
        // the target exists. Removing a file that isn't there is no error, which covers the first
        // round.
        fs::remove(program_folder() / "kavrivpn-http.so");
        fs::remove(elsewhere() / "kavrivpn-http.so");
        c.arrange();
        const ChildResult r = run(elsewhere(), (program_folder() / "http_probe").string(), 4);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
        const auto lines = lines_of(r.out);
        // Four threads fail but share one load attempt: the reason is printed once, while each
        // thread still reports its own failure, giving 1 and 4.
        EXPECT_EQ(count_starting_with(lines, "HTTP module not loaded: "), 1) << r.out;
        EXPECT_EQ(count_starting_with(lines, "failed the HTTP module is not loaded"), 4) << r.out;
        EXPECT_EQ(count_starting_with(lines, "answered"), 0) << r.out;
    }
}

TEST_F(ModuleLoading, SendersOnManyThreadsShareOneLoad) {
    // Eight threads may all ask for the module first; each must get an answer, whichever of them
    // loads it.
    put_module_in(program_folder());
    const ChildResult r = run(elsewhere(), (program_folder() / "http_probe").string(), 8);
    ASSERT_TRUE(r.exited);
    const auto lines = lines_of(r.out);
    EXPECT_EQ(count_starting_with(lines, "answered 200 hi"), 8) << r.out;
    EXPECT_EQ(count_starting_with(lines, "HTTP module not loaded"), 0) << r.out;
}

// The suites load the module from beside their own programs: that must be
// the module just built, not what an earlier build left there.
TEST(ModuleBesideTheTests, IsTheOneBuilt) {
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "kavrivpn-http.so";
    ASSERT_TRUE(fs::exists(beside));
    // equivalent() compares the identity of the files, not their bytes: a link to the built module
    // passes, a separate copy does not. It throws if neither file exists, hence the assertion
    // before it.
    EXPECT_TRUE(fs::equivalent(beside, HTTP_MODULE)) << beside << " is not " << HTTP_MODULE;
}

}  // namespace
