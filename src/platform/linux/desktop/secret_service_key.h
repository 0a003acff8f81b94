#pragma once
// The token's key in the desktop's secret service (GNOME Keyring, KWallet's
// bridge, KeePassXC), reached over the session bus through libsecret: the
// key then sits in the user's keyring, unlocked by their login, not in a
// file beside the session that anyone who can read the folder could use.

#include <string>

namespace kavri::platform::desktop {

enum class SecretKeyLookup {
    Found,        // `key` holds the stored key
    NotStored,    // the service answered and holds no key for this folder
    Unavailable,  // no secret service answered: `error` says why
};

// Keys are stored per data folder, so two folders (two test runs, two
// profiles) never share one.
SecretKeyLookup look_up_secret_key(const std::string& folder, std::string& key, std::string& error);
bool store_secret_key(const std::string& folder, const std::string& key, std::string& error);

}  // namespace kavri::platform::desktop
