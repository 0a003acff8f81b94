#pragma once
// The desktop services that need GLib's object and settings libraries and
// the secret service: GNOME's proxy settings (GIO) and the token's key in
// the secret service (libsecret, which brings libgcrypt). They live in the
// module kavrivpn-desktop.so beside the program, loaded on first use, so a
// start that switches no proxy and asks the secret service for no key maps
// none of those libraries. When the module can't be loaded the operation
// fails the way it fails when the service itself does: settings that can't
// be opened, a secret service that doesn't answer.

#include "platform/internet_settings.h"
#include "platform/linux/secret_keys.h"

#include <memory>
#include <string>

namespace kavri::platform::desktop {

// The GSettings schema of GNOME's proxy, the one the client switches.
inline constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

// What the module exports, under kModuleEntry: a pointer to its one
// instance. The module is built with the program, so the layout is shared.
class Module {
public:
    virtual std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id) const = 0;
    virtual const SecretKeys& secret_service() const = 0;

protected:
    ~Module() = default;
};

inline constexpr const char* kModuleFileName = "kavrivpn-desktop.so";
inline constexpr const char* kModuleEntry = "kavrivpn_desktop_module_v1";

// The module, loaded the first time; null when it can't be loaded, and
// `problem` then says why.
const Module* loaded_module(std::string& problem);

}  // namespace kavri::platform::desktop
