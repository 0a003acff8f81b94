#pragma once
// A module of this program (a shared object or DLL built with it and
// shipped beside it), loaded from the folder of the running program on first
// use (dlopen on Linux, LoadLibraryExW on Windows): the libraries such a
// module needs are mapped only when one of its features is used, not by
// every start.

#include <string>

// Marks a module's entry function, the one symbol it exports.
#ifdef _WIN32
#define KAVRI_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define KAVRI_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace kavri::platform {

// Loads `file_name` from the running program's folder (never from the
// working directory or the loader's search path) and finds its exported
// function `entry`. Null when either fails, and `problem` says why. The
// module is never unloaded: its statics live as long as the process.
void* find_program_module_entry(const char* file_name, const char* entry, std::string& problem);

template <typename Interface>
struct LoadedModule {
    const Interface* instance = nullptr;  // null: `problem` says why
    std::string problem;
};

// The module's instance, from its entry: a function without arguments that
// returns a pointer to its one instance of `Interface` (the module is built
// with the program, so the layout is shared). Each call loads and looks up
// again; callers keep the result, once per process.
template <typename Interface>
LoadedModule<Interface> load_program_module(const char* file_name, const char* entry) {
    LoadedModule<Interface> loaded;
    void* symbol = find_program_module_entry(file_name, entry, loaded.problem);
    if (!symbol) return loaded;
    using Entry = const Interface* (*)();
    loaded.instance = reinterpret_cast<Entry>(symbol)();
    if (!loaded.instance) loaded.problem = std::string(file_name) + ": the module offers nothing";
    return loaded;
}

// The same, loaded the first time it is asked for (once, whichever thread
// comes first) and kept for the life of the process: one module per
// interface.
template <typename Interface>
const LoadedModule<Interface>& load_program_module_once(const char* file_name, const char* entry) {
    // Never destroyed, so a use during process exit still finds it.
    static const LoadedModule<Interface>* const once =
        new LoadedModule<Interface>(load_program_module<Interface>(file_name, entry));
    return *once;
}

}  // namespace kavri::platform
