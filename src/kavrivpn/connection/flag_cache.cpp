// Placeholder; replaced by the flag image cache.
#include "kavrivpn/connection/flag_cache.h"

namespace kavri::connection {
void download_flag_images(const Settings&) {}
}  // namespace kavri::connection
