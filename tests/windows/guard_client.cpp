// Plays the client around the guard on Windows, with the platform layer only:
//   kavri_guard_client <guard program> <host> <port> <core program>
// Starts the core (in this program's job object), the guard, hands it the
// value, switches the proxy on, prints "ready <guard pid> <core pid>" and
// waits to be ended from outside.
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/proxy_guard.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string host = argv[2];
    const int port = std::atoi(argv[3]);
    auto core = kavri::platform::ChildProcess::start(argv[4], {"wait"});
    auto guard = kavri::platform::ProxyGuard::start(argv[1]);
    guard->watch_core(*core);
    guard->watch_proxy(host + ":" + std::to_string(port));
    {
        auto key = kavri::platform::system_internet_settings()->open_for_write();
        key->set_proxy_enable(true);
        key->set_proxy_server(host, port);
    }
    std::printf("ready %ld %ld\n", guard->pid(), core->pid());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
