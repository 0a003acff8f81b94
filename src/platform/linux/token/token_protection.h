#pragma once
// The token's protection on Linux (see platform/data_protection.h): a
// secretbox under a per-user key kept by `secret_service` or, where none
// answers, in an owner-only key file in `key_folder`. Protected data made
// with the key file opens without asking the secret service. Part of the
// token module, which needs nothing but libsodium.

#include "platform/data_protection.h"
#include "platform/linux/secret_keys.h"

#include <filesystem>
#include <string_view>

namespace kavri::platform::token {

ProtectedResult protect_token(const std::filesystem::path& key_folder, std::string_view plain,
                              const SecretKeys& secret_service);
ProtectedResult unprotect_token(const std::filesystem::path& key_folder, std::string_view protected_bytes,
                                const SecretKeys& secret_service);

}  // namespace kavri::platform::token
