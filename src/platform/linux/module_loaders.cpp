/*
 * Looks up the desktop and token modules through one template, which hands back the module's
 * instance, or null with an explanation in problem.
 */
#include "platform/linux/desktop_module.h"
#include "platform/linux/token_module.h"
#include "platform/program_module.h"

namespace kavri::platform {
namespace {

template <typename Interface>
const Interface* loaded(const char* file_name, const char* entry, const char* name, std::string& problem) {
    const auto& module = load_program_module_once<Interface>(file_name, entry);
    // On success problem keeps whatever the caller had in it.
    if (!module.instance) problem = std::string("the ") + name + " module is not loaded: " + module.problem;
    return module.instance;
}

}  // namespace

const desktop::Module* desktop::loaded_module(std::string& problem) {
    // These constants resolve inside namespace desktop, as the function belongs to it; the token
    // version finds its own.
    return loaded<Module>(kModuleFileName, kModuleEntry, "desktop", problem);
}

const token::Module* token::loaded_module(std::string& problem) {
    return loaded<Module>(kModuleFileName, kModuleEntry, "token", problem);
}

}  // namespace kavri::platform
