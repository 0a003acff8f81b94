/*
 * Loads a shared library from the running program's own folder and returns the address of a named
 * entry in it, or null with the reason in problem. The full path contains a slash, so dlopen
 * doesn't go through its library search path.
 */
#include "platform/program_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavri::platform {
namespace {

// The folder of the running program, from the kernel's link to it: the
// working directory plays no part in what is loaded.
std::string program_folder(std::string& problem) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        problem = std::string("cannot find the running program: ") + std::strerror(errno);
        return {};
    }
    // readlink adds no terminator, so the length sets the end.
    const std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    if (program.empty() || program[0] != '/' || slash == std::string::npos) {
        problem = "cannot find the running program's folder: " + program;
        return {};
    }
    // The slash is kept for appending a file name: /opt/app/prog gives /opt/app/.
    return program.substr(0, slash + 1);
}

}  // namespace

void* find_program_module_entry(const char* file_name, const char* entry, std::string& problem) {
    const std::string folder = program_folder(problem);
    if (folder.empty()) return nullptr;
    const std::string path = folder + file_name;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. The handle isn't
    // closed after success, so the returned address stays valid.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        // dlerror clears its message once read, so it is called a single time.
        const char* error = ::dlerror();
        problem = error ? error : path + ": cannot be loaded";
        return nullptr;
    }
    void* symbol = ::dlsym(handle, entry);
    if (!symbol) problem = path + ": not a module of this program (no " + entry + ")";
    return symbol;
}

}  // namespace kavri::platform
