#pragma once
// The token's protection (libsodium's secretbox, the key file) lives in the
// module kavrivpn-token.so beside the program, loaded when a session is
// first stored or restored: a signed-out start doesn't map libsodium. It
// asks the secret service for the key through the SecretKeys it is given,
// so a token protected with the key file (where no secret service
// answered) opens without loading the desktop module.

#include "platform/data_protection.h"
#include "platform/linux/secret_keys.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform::token {

// What the module exports, under kModuleEntry: a pointer to its one
// instance. The module is built with the program, so the layout is shared.
class Module {
public:
    virtual ProtectedResult protect(const std::filesystem::path& key_folder, std::string_view plain,
                                    const SecretKeys& secret_service) const = 0;
    virtual ProtectedResult unprotect(const std::filesystem::path& key_folder, std::string_view protected_bytes,
                                      const SecretKeys& secret_service) const = 0;

protected:
    ~Module() = default;
};

inline constexpr const char* kModuleFileName = "kavrivpn-token.so";
inline constexpr const char* kModuleEntry = "kavrivpn_token_module_v1";

// The module, loaded the first time; null when it can't be loaded, and
// `problem` then says why.
const Module* loaded_module(std::string& problem);

}  // namespace kavri::platform::token
