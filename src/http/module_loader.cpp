#include "http/http_client.h"

#include "common/diagnostics.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavri::http {
namespace {

struct Loaded {
    const Module* module = nullptr;
    std::string problem;
};

// The folder of the running program, from the kernel's link to it: the
// working directory plays no part in what is loaded.
std::string program_folder(std::string& problem) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        problem = std::string("cannot find the running program: ") + std::strerror(errno);
        return {};
    }
    const std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    if (program.empty() || program[0] != '/' || slash == std::string::npos) {
        problem = "cannot find the running program's folder: " + program;
        return {};
    }
    return program.substr(0, slash + 1);
}

Loaded load() {
    Loaded loaded;
    const std::string folder = program_folder(loaded.problem);
    if (folder.empty()) return loaded;
    const std::string path = folder + kModuleFileName;
    // Never unloaded: its statics live as long as the process, like those of
    // a library linked at start.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = ::dlerror();
        loaded.problem = error ? error : path + ": cannot be loaded";
        return loaded;
    }
    using Entry = const Module* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kModuleEntry));
    if (!entry) {
        loaded.problem = path + ": not a module of this program (no " + kModuleEntry + ")";
        return loaded;
    }
    loaded.module = entry();
    if (!loaded.module) loaded.problem = path + ": the module offers nothing";
    return loaded;
}

const Loaded& loaded() {
    // Built once, by whichever thread asks first; never destroyed, so an
    // exchange during process exit still finds it.
    static const Loaded* const once = [] {
        auto* result = new Loaded(load());
        if (!result->module) write_line("HTTP module not loaded: " + result->problem);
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

bool load_module() { return loaded().module != nullptr; }

std::unique_ptr<Session> open_session(const std::string& origin) {
    if (const Module* module = loaded().module) return module->open_session(origin);
    return std::make_unique<Unavailable>();
}

void warm_up() {
    if (const Module* module = loaded().module) module->warm_up();
}

}  // namespace kavri::http
