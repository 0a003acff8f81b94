// Sends GET <target> to <origin> through the HTTP module, from <threads>
// threads at once (default 1), and prints one line per thread in order:
// "answered <status> <body>" or "failed <failure text>". The tests copy it
// into folders with and without the module beside it.
#include "http/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <origin> <target> [threads]\n", argv[0]);
        return 2;
    }
    const std::string origin = argv[1];
    const std::string target = argv[2];
    const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
    std::vector<std::string> outcomes(static_cast<std::size_t>(threads));
    std::vector<std::thread> senders;
    for (int i = 0; i < threads; ++i) {
        senders.emplace_back([&, i] {
            kavri::http::Request request;
            request.target = target;
            const auto response = kavri::http::open_session(origin)->send(request);
            outcomes[static_cast<std::size_t>(i)] = response.answered()
                                                        ? "answered " + std::to_string(response.status) + " " + response.body
                                                        : "failed " + response.failure_text;
        });
    }
    for (auto& sender : senders) sender.join();
    for (const auto& outcome : outcomes) std::printf("%s\n", outcome.c_str());
    return 0;
}
