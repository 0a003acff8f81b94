// The switch-off the guard hands over to: the proxy goes off only while it
// still names the value given.
#include "platform/internet_settings.h"
#include "platform/proxy_guard.h"

#include <exception>
#include <string>

#include <unistd.h>

namespace kavri::platform {

int run_proxy_off(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        disable_if_still(*system_internet_settings(), argv[1]);
        return 0;
    } catch (const std::exception& e) {
        const std::string line = std::string("kavrivpn-proxy-off: can't restore the system proxy: ") + e.what() + "\n";
        (void)!::write(2, line.data(), line.size());
        return 1;
    }
}

}  // namespace kavri::platform
