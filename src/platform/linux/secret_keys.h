#pragma once
// Where the token's key is kept apart from the data folder: the desktop's
// secret service (GNOME Keyring, KWallet's bridge, KeePassXC), in the
// user's keyring, unlocked by their login. The token module asks through
// this face; the program answers with the desktop module, loaded only
// when the service is asked.

#include <string>

namespace kavri::platform {

enum class SecretKeyLookup {
    Found,        // `key` holds the stored key
    NotStored,    // the service answered and holds no key for this folder
    Unavailable,  // no secret service answered: `error` says why
};

class SecretKeys {
public:
    // Keys are stored per data folder, so two folders (two test runs, two
    // profiles) never share one.
    virtual SecretKeyLookup look_up(const std::string& folder, std::string& key, std::string& error) const = 0;
    virtual bool store(const std::string& folder, const std::string& key, std::string& error) const = 0;

protected:
    ~SecretKeys() = default;
};

}  // namespace kavri::platform
