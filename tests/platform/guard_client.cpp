// Plays the client around the guard, with the platform layer only:
//   guard_client client <guard program> <proxy value>
//     starts a core (itself, "core"), the guard, hands it the core and the
//     value, switches the proxy on, prints "ready <guard pid> <core pid>",
//     then obeys lines on stdin: "end-core" (ends and reaps the core),
//     "release" (releases the guard), "exit" (exits with status 0).
//   guard_client core [--no-deathsig]
//     a core that sleeps until ended; --no-deathsig drops the death signal
//     it inherited, so only the guard can end it once the client is gone.
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/proxy_guard.h"
#include "platform/privileges.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

int core(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[2], "--no-deathsig") == 0) ::prctl(PR_SET_PDEATHSIG, 0);
    for (;;) ::pause();
}

int client(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string guard_program = argv[2];
    const std::string server = argv[3];
    std::vector<std::string> core_args{"core"};
    if (argc > 4 && std::strcmp(argv[4], "--core-outlives") == 0) core_args.push_back("--no-deathsig");

    auto core_process = kavri::platform::ChildProcess::start(kavri::platform::own_executable_path(), core_args);
    auto guard = kavri::platform::ProxyGuard::start(guard_program);
    guard->watch_core(*core_process);
    guard->watch_proxy(server);
    {
        auto key = kavri::platform::system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        const size_t colon = server.rfind(':');
        key->set_proxy_server(server.substr(0, colon), std::stoi(server.substr(colon + 1)));
    }
    std::cout << "ready " << guard->pid() << " " << core_process->pid() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "end-core") {
            core_process->force_termination();
            core_process->wait_for_exit(std::chrono::seconds(30));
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string role = argv[1];
    if (role == "core") return core(argc, argv);
    if (role == "client") return client(argc, argv);
    return 2;
}
