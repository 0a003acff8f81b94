// The switch-off the guard hands over to: the proxy goes off only while it
// still names the value given. GNOME's settings are linked in directly, not
// loaded with the desktop module: this program runs only to switch them
// off, so the module would defer nothing, and a missing module must not
// leave the proxy on once the client is gone.
#include "platform/internet_settings.h"
#include "platform/linux/desktop/gnome_proxy_settings.h"
#include "platform/proxy_guard.h"

#include <exception>
#include <string>

#include <unistd.h>

namespace kavri::platform {

int run_proxy_off(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        disable_if_still(*desktop::open_gnome_proxy_settings(desktop::kGnomeProxySchema), argv[1]);
        return 0;
    } catch (const std::exception& e) {
        const std::string line = std::string("kavrivpn-proxy-off: can't restore the system proxy: ") + e.what() + "\n";
        (void)!::write(2, line.data(), line.size());
        return 1;
    }
}

}  // namespace kavri::platform
