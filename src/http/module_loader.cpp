#include "http/http_client.h"

#include "common/diagnostics.h"
#include "platform/program_module.h"

namespace kavri::http {
namespace {

using Loaded = platform::LoadedModule<Module>;

const Loaded& loaded() {
    // Built once, by whichever thread asks first; never destroyed, so an
    // exchange during process exit still finds it.
    static const Loaded* const once = [] {
        auto* result = new Loaded(platform::load_program_module<Module>(kModuleFileName, kModuleEntry));
        if (!result->instance) write_line("HTTP module not loaded: " + result->problem);
        return result;
    }();
    return *once;
}

// Stands in for a session when the module is missing.
class Unavailable final : public Session {
public:
    Response send(const Request&) override {
        Response response;
        response.failure = Failure::NoModule;
        response.failure_text = "the HTTP module is not loaded";
        return response;
    }
    void stop() override {}
};

}  // namespace

bool load_module() { return loaded().instance != nullptr; }

std::unique_ptr<Session> open_session(const std::string& origin) {
    if (const Module* module = loaded().instance) return module->open_session(origin);
    return std::make_unique<Unavailable>();
}

void warm_up(bool tls) {
    if (const Module* module = loaded().instance) module->warm_up(tls);
}

}  // namespace kavri::http
