/*
 * Clears the proxy's enable flag only while the settings still name exactly `server`, so a value
 * set since survives.
 */
#include "platform/internet_settings.h"

namespace kavri::platform {

bool disable_if_still(InternetSettings& settings, const std::string& server) {
    const ProxyValues now = settings.read();
    if (!now.enabled || now.server != server) return false;
    auto key = settings.open_for_write();
    key->set_proxy_enable(false);
    return true;
}

}  // namespace kavri::platform
