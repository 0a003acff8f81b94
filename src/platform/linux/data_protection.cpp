// The token's protection itself is in the token module (libsodium), the
// secret service's side in the desktop module (libsecret); a start without
// a stored session loads neither, and opening a token protected with the
// key file loads only the first.
#include "platform/data_protection.h"

#include "platform/linux/desktop_module.h"
#include "platform/linux/token_module.h"

namespace kavri::platform {
namespace {

// The secret service, through the desktop module, loaded at the first
// question. Without the module no service answers, and the reason is that.
class SecretServiceInDesktopModule final : public SecretKeys {
public:
    SecretKeyLookup look_up(const std::string& folder, std::string& key, std::string& error) const override {
        const desktop::Module* module = desktop::loaded_module(error);
        return module ? module->secret_service().look_up(folder, key, error) : SecretKeyLookup::Unavailable;
    }
    bool store(const std::string& folder, const std::string& key, std::string& error) const override {
        const desktop::Module* module = desktop::loaded_module(error);
        return module && module->secret_service().store(folder, key, error);
    }
};

const SecretServiceInDesktopModule kSecretService;

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

ProtectedResult DataProtection::protect(std::string_view plain) const {
    ProtectedResult result;
    if (const token::Module* module = token::loaded_module(result.error))
        return module->protect(key_folder_, plain, kSecretService);
    return result;
}

ProtectedResult DataProtection::unprotect(std::string_view protected_bytes) const {
    ProtectedResult result;
    if (const token::Module* module = token::loaded_module(result.error))
        return module->unprotect(key_folder_, protected_bytes, kSecretService);
    return result;
}

}  // namespace kavri::platform
