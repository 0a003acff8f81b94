// Plays the client around the guard, with the platform layer only:
//   kavri_guard_client <guard program> <host:port> [--core-outlives]
// Starts the core (the test child beside it: "core", on Linux
// "core --no-deathsig" with --core-outlives; on Windows "wait", in this
// program's job object), the guard, hands it the core and the value,
// switches the proxy on, prints "ready <guard pid> <core pid>", then obeys
// lines on standard input: "end-core" (ends and reaps the core, answers
// "core-ended"), "release" (releases the guard, answers "released"), "exit"
// (exits with status 0).
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/privileges.h"
#include "platform/proxy_guard.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string guard_program = argv[1];
    const std::string server = argv[2];
    const bool core_outlives = argc > 3 && std::strcmp(argv[3], "--core-outlives") == 0;

    const auto own = std::filesystem::u8path(kavri::platform::own_executable_path());
#ifdef _WIN32
    const auto core_program = own.parent_path() / "kavri_test_child.exe";
    const std::vector<std::string> core_args{"wait"};
    (void)core_outlives;
#else
    const auto core_program = own.parent_path() / "kavri_test_child";
    std::vector<std::string> core_args{"core"};
    if (core_outlives) core_args.push_back("--no-deathsig");
#endif
    auto core = kavri::platform::ChildProcess::start(core_program, core_args);
    auto guard = kavri::platform::ProxyGuard::start(std::filesystem::u8path(guard_program));
    guard->watch_core(*core);
    guard->watch_proxy(server);
    {
        auto key = kavri::platform::system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        const size_t colon = server.rfind(':');
        key->set_proxy_server(server.substr(0, colon), std::stoi(server.substr(colon + 1)));
    }
    std::cout << "ready " << guard->pid() << " " << core->pid() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "end-core") {
            core->force_termination();
            core->wait_for_exit(std::chrono::seconds(30));
            std::cout << "core-ended" << std::endl;
        } else if (line == "release") {
            guard.reset();
            std::cout << "released" << std::endl;
        } else if (line == "exit") {
            std::exit(0);
        }
    }
    return 0;
}
