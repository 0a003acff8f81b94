// The token module's entry: the program finds it with dlsym and asks it for
// everything else, so it is the one symbol the module exports.
#include "platform/linux/token/token_protection.h"
#include "platform/linux/token_module.h"

namespace kavri::platform::token {
namespace {

class TokenModule final : public Module {
public:
    ProtectedResult protect(const std::filesystem::path& key_folder, std::string_view plain,
                            const SecretKeys& secret_service) const override {
        return protect_token(key_folder, plain, secret_service);
    }
    ProtectedResult unprotect(const std::filesystem::path& key_folder, std::string_view protected_bytes,
                              const SecretKeys& secret_service) const override {
        return unprotect_token(key_folder, protected_bytes, secret_service);
    }
};

}  // namespace
}  // namespace kavri::platform::token

extern "C" __attribute__((visibility("default"))) const kavri::platform::token::Module* kavrivpn_token_module_v1() {
    static const kavri::platform::token::TokenModule module;
    return &module;
}
