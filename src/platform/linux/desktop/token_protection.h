#pragma once
// The token's protection on Linux (see platform/data_protection.h): a
// secretbox under a per-user key in the secret service or, where none
// answers, in an owner-only key file in `key_folder`. Part of the desktop
// module.

#include "platform/data_protection.h"

#include <filesystem>
#include <string_view>

namespace kavri::platform::desktop {

ProtectedResult protect_token(const std::filesystem::path& key_folder, std::string_view plain);
ProtectedResult unprotect_token(const std::filesystem::path& key_folder, std::string_view protected_bytes);

}  // namespace kavri::platform::desktop
