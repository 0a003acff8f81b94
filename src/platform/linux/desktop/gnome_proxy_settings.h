#pragma once
// GNOME's proxy settings through GIO's GSettings. Part of the desktop
// module, and linked directly by kavrivpn-proxy-off, whose one job is to
// switch them off.

#include "platform/internet_settings.h"
#include "platform/linux/desktop_module.h"

#include <memory>
#include <string>

namespace kavri::platform::desktop {

// A schema that isn't installed is the "can't be opened" failure, at the
// first read or write.
std::shared_ptr<InternetSettings> open_gnome_proxy_settings(const std::string& schema_id);

}  // namespace kavri::platform::desktop
