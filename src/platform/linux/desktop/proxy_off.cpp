// The switch-off the guard hands over to: while the proxy still names the
// value given, the settings it had before are put back (without them, it is
// switched off). GNOME's settings are linked in directly, not loaded with
// the desktop module: this program runs only to restore them, so the module
// would defer nothing, and a missing module must not leave the proxy on
// once the client is gone.
#include "platform/internet_settings.h"
#include "platform/linux/desktop/gnome_proxy_settings.h"
#include "platform/proxy_guard.h"

#include <exception>
#include <string>

#include <unistd.h>

namespace kavri::platform {

int run_proxy_off(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    // Settings that can't be read back are no reason to leave the proxy on:
    // it is switched off then.
    const ProxySnapshot before = argc == 3 ? snapshot_from_text(argv[2]).value_or(ProxySnapshot{}) : ProxySnapshot{};
    try {
        restore_if_still(*desktop::open_gnome_proxy_settings(desktop::kGnomeProxySchema), argv[1], before);
        return 0;
    } catch (const std::exception& e) {
        const std::string line = std::string("kavrivpn-proxy-off: can't restore the system proxy: ") + e.what() + "\n";
        (void)!::write(2, line.data(), line.size());
        return 1;
    }
}

}  // namespace kavri::platform
