// kavrivpn-proxy-off for Windows: the same switch-off as the guard's, for a
// caller that has only the value the proxy was switched on to (an
// uninstaller, a script). The per-user registry key needs no library that
// would be worth deferring, so the guard itself does not hand over to it.
#include "platform/internet_settings.h"
#include "platform/proxy_guard.h"

#include <exception>
#include <iostream>

namespace kavri::platform {

int run_proxy_off(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        disable_if_still(*system_internet_settings(), argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kavrivpn-proxy-off: can't restore the system proxy: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kavri::platform
