#pragma once

#include <filesystem>

namespace kavri::test {

// This test process's private temporary folder (removed at exit).
std::filesystem::path test_root();

}  // namespace kavri::test
