// The token's protection itself is in the desktop module (libsodium, the
// secret service); a start without a stored session never loads it.
#include "platform/data_protection.h"

#include "platform/linux/desktop_module.h"

namespace kavri::platform {

DataProtection::DataProtection(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

ProtectedResult DataProtection::protect(std::string_view plain) const {
    ProtectedResult result;
    if (const desktop::Module* module = desktop::loaded_module(result.error)) return module->protect(key_folder_, plain);
    return result;
}

ProtectedResult DataProtection::unprotect(std::string_view protected_bytes) const {
    ProtectedResult result;
    if (const desktop::Module* module = desktop::loaded_module(result.error))
        return module->unprotect(key_folder_, protected_bytes);
    return result;
}

}  // namespace kavri::platform
