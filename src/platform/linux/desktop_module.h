#pragma once
// The desktop services that need GLib's object and settings libraries, the
// secret service or libsodium: the token's protection (its key in the
// secret service, the secretbox) and GNOME's proxy settings. They live in
// the module kavrivpn-desktop.so beside the program, loaded on first use,
// so a start that uses neither maps none of those libraries (GIO, GObject,
// libsecret with libgcrypt, libsodium). When the module can't be loaded the
// operation fails the way it fails when the service itself does: a token
// that can't be protected, settings that can't be opened.

#include "platform/data_protection.h"
#include "platform/internet_settings.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kavri::platform::desktop {

// What the module exports, under kModuleEntry: a pointer to its one
// instance. The module is built with the program, so the layout is shared.
class Module {
public:
    virtual ProtectedResult protect(const std::filesystem::path& key_folder, std::string_view plain) const = 0;
    virtual ProtectedResult unprotect(const std::filesystem::path& key_folder,
                                      std::string_view protected_bytes) const = 0;
    virtual std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id) const = 0;

protected:
    ~Module() = default;
};

inline constexpr const char* kModuleFileName = "kavrivpn-desktop.so";
inline constexpr const char* kModuleEntry = "kavrivpn_desktop_module_v1";

// The module, loaded the first time (once, whichever thread comes first);
// null when it can't be loaded, and `problem` then says why.
const Module* loaded_module(std::string& problem);

}  // namespace kavri::platform::desktop
