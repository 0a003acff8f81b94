// Plays the client around its guard on Windows, with the engine's own
// guarding (the guard watched and replaced when it ends) and the user's
// settings saved before the switch:
//   kavri_settings_client <guard program> <host> <port> <record file>
// Saves the settings the switch replaces, starts the guard and hands it the
// value and those settings, writes the record, switches the proxy on,
// prints "ready <guard pid>", then "guard <pid>" whenever a new guard took
// over, and waits to be ended from outside.
#include "backend/proxy_guarding.h"
#include "platform/internet_settings.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string host = argv[2];
    const int port = std::atoi(argv[3]);
    const std::string server = host + ":" + std::to_string(port);
    auto settings = kavri::platform::system_internet_settings();
    const kavri::platform::ProxySnapshot before = settings->snapshot();
    kavri::ProxyGuarding guarding(argv[1], argv[4], {}, [](const std::string& line) {
        std::printf("log %s\n", line.c_str());
        std::fflush(stdout);
    });
    guarding.before_switch_on(nullptr, server, before);
    {
        auto key = settings->open_for_write();
        key->set_proxy_server(host, port);
        key->set_proxy_enable(true);
        key->commit();
    }
    long guard = guarding.guard_pid();
    std::printf("ready %ld\n", guard);
    std::fflush(stdout);
    for (;;) {
        Sleep(10);
        const long now = guarding.guard_pid();
        if (now != guard && now != 0) {
            guard = now;
            std::printf("guard %ld\n", guard);
            std::fflush(stdout);
        }
    }
}
