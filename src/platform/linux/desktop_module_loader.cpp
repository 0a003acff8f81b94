#include "platform/linux/desktop_module.h"

#include "platform/program_module.h"

namespace kavri::platform::desktop {

const Module* loaded_module(std::string& problem) {
    using Loaded = LoadedModule<Module>;
    // Never destroyed, so a switch-off during process exit still finds it.
    static const Loaded* const once = new Loaded(load_program_module<Module>(kModuleFileName, kModuleEntry));
    if (!once->instance) problem = "the desktop module is not loaded: " + once->problem;
    return once->instance;
}

}  // namespace kavri::platform::desktop
