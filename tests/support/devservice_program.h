#pragma once
// The stand-in service as the demo runs it: the real program on an ephemeral
// loopback port, started per test and ended with SIGTERM (it must exit 0).
// The including target defines KAVRI_DEVSERVICE_PATH.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavri::test {

class DevServiceProgram : public ::testing::Test {
protected:
    // `name` keeps the folders of suites running at once apart.
    explicit DevServiceProgram(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / (name_ + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string port_file = (dir / "port").string();
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl(KAVRI_DEVSERVICE_PATH, KAVRI_DEVSERVICE_PATH, "--port", "0", "--port-file", port_file.c_str(),
                    "--events-file", (dir / "events.jsonl").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polled, not timed: a loaded machine may take long to start it.
        for (int i = 0; i < 1500 && port == 0; ++i) {
            std::ifstream in(port_file);
            in >> port;
            if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(port, 0) << "devservice wrote no port file";
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(10, 0);
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    pid_t pid = -1;
    int port = 0;
    std::unique_ptr<httplib::Client> client;

private:
    std::string name_;
};

}  // namespace kavri::test
