#pragma once
// Writes a file readable by its owner only, whole or not at all: the bytes go
// to a temporary file beside the target, which then replaces the target.

#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform {

// False with `error` set when the file could not be written; the target is
// then left as it was.
bool write_private_file(const std::filesystem::path& target, std::string_view bytes, std::string& error);

}  // namespace kavri::platform
