#pragma once
// Protects small secrets (the API token) for the current user at rest. On
// Windows this is the user's data protection (CryptProtectData); on Linux a
// secretbox (XSalsa20-Poly1305) under a random per-user key kept in the
// desktop's secret service, or, where none answers, in an owner-only file in
// the given folder. Protected data from another user, another machine or
// another key doesn't unprotect.

#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform {

struct ProtectedResult {
    bool ok = false;
    std::string data;   // the protected bytes, or the recovered plain text
    std::string error;  // why it failed, empty on success
    // Set when the protection had to settle for less than the platform's
    // best (Linux: no secret service, so the key is in a file): one line
    // for the user's diagnostics.
    std::string notice;
};

class DataProtection {
public:
    // `key_folder` holds the Linux key file ("token.key"); unused on Windows.
    explicit DataProtection(std::filesystem::path key_folder);

    ProtectedResult protect(std::string_view plain) const;
    ProtectedResult unprotect(std::string_view protected_bytes) const;

    static constexpr const char* kKeyFileName = "token.key";

private:
    std::filesystem::path key_folder_;
};

}  // namespace kavri::platform
