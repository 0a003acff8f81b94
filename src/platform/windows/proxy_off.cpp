// kavrivpn-proxy-off for Windows: the guard's own undo, for a caller that has
// only the value the proxy was switched on to (an uninstaller, a script):
//   kavrivpn-proxy-off <host:port> [<settings before, as snapshot_text>]
// While the proxy still names the value, the settings it had before are put
// back (without them, it is switched off). The per-user registry key needs
// no library worth deferring, so the guard itself does not hand over to it.
#include "platform/internet_settings.h"
#include "platform/proxy_guard.h"

#include <exception>
#include <iostream>

namespace kavri::platform {

int run_proxy_off(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    // Settings that can't be read back are no reason to leave the proxy on:
    // it is switched off then.
    const ProxySnapshot before = argc == 3 ? snapshot_from_text(argv[2]).value_or(ProxySnapshot{}) : ProxySnapshot{};
    try {
        restore_if_still(*system_internet_settings(), argv[1], before);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kavrivpn-proxy-off: can't restore the system proxy: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kavri::platform
