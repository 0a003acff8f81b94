// devservice: the local stand-in for the VPN service.
//   devservice [--host 127.0.0.1] [--port N|0] [--port-file F] [--events-file F] [--version V]
//              [--google-client-id ID] [--google-client-secret S]
// With --port 0 an ephemeral port is bound; the port is printed and, with
// --port-file, written there once the server accepts connections.

#include "dev_service.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <pthread.h>
#include <signal.h>

namespace {

int usage() {
    std::cerr << "usage: devservice [--host 127.0.0.1] [--port N] [--port-file F] [--events-file F] [--version V]"
                 " [--google-client-id ID] [--google-client-secret S]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kavri::devservice::DevService::Options options;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--host") options.host = value;
        else if (arg == "--port") options.port = std::stoi(value);
        else if (arg == "--port-file") port_file = value;
        else if (arg == "--events-file") options.posthog_events_file = value;
        else if (arg == "--version") options.latest_version = value;
        else if (arg == "--google-client-id") options.google_client_id = value;
        else if (arg == "--google-client-secret") options.google_client_secret = value;
        else return usage();
    }

    // Termination signals are taken by sigwait below, so every server thread
    // starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kavri::devservice::DevService service(options);
    int port = 0;
    try {
        port = service.start();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << port << "\n";
        }
        std::rename(tmp.c_str(), port_file.c_str());
    }
    std::cout << "devservice listening on " << service.base_url() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    return 0;
}
