#pragma once
// Writes a file readable by its owner only, whole or not at all: the bytes go
// to a temporary file beside the target, which then replaces the target.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {

// False with `error` set when the file could not be written; the target is
// then left as it was.
bool write_private_file(const std::filesystem::path& target, std::string_view bytes, std::string& error);

// Removes the temporary files that writes into `folder` left when they were
// cut short (the process killed between writing and replacing): regular
// files named "<file>.tmp-<digits>[-<digits>]", which may hold what the
// file would have (a protected token). Only a process that has the folder
// to itself may call it: another's write in progress would lose its file.
// The names removed; never throws.
std::vector<std::string> remove_leftover_temporary_files(const std::filesystem::path& folder);

}  // namespace kavri::platform
