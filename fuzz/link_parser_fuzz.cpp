// Any text as a subscription link, with any server record around it: the
// builder must answer with a document or nothing, never crash or throw.
#include "backend/xray_backend.h"
#include "common/diagnostics.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kavri::XrayBackend* engine = [] {
        kavri::set_line_sink([](std::string_view) {});
        auto* e = new kavri::XrayBackend();
        e->set_log_callback([](const std::string&) {});
        return e;
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the kind of server record; the rest is the link.
    const uint8_t selector = size ? data[0] : 0;
    const std::string link = size ? input.substr(1) : input;
    std::optional<kavri::Json> server;
    switch (selector % 4) {
        case 0: server = kavri::Json{{"name", "fuzz"}, {"ip_address", "127.0.0.9"}}; break;
        case 1: server = kavri::Json{{"ip_address", link}}; break;  // the address as hostile as the link
        case 2: server = std::nullopt; break;
        default: server = kavri::Json::array({link}); break;
    }
    try {
        const auto doc = engine->generate_xray_config_from_server(server, link);
        if (doc) {
            const std::string text = kavri::serialise_config(*doc);
            if (text.empty() || text.find('\n') != std::string::npos) std::abort();
        }
    } catch (...) {
        std::abort();  // nothing may leave the builder
    }
    return 0;
}
