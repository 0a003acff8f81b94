#pragma once
// Randomness and a hash for secrets the client makes itself (the proof key of
// Google's sign-in): the system's own sources, so no crypto library is loaded
// for them.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kavri::platform {

// `count` bytes from the system's cryptographic random source (getrandom on
// Linux, BCryptGenRandom on Windows). Throws std::runtime_error when the
// source fails.
std::string random_bytes(std::size_t count);

// The SHA-256 digest of `data` (GLib's checksum on Linux, CNG on Windows).
// Throws std::runtime_error when the system's hash can't be used.
std::array<unsigned char, 32> sha256(std::string_view data);

}  // namespace kavri::platform
