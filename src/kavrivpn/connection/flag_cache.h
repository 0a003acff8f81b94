#pragma once

#include "common/settings.h"

namespace kavri::connection {

// Fills the "flags" folder of the working directory with the country flags
// the catalogue shows, fetching the missing ones or drawing stand-ins.
void download_flag_images(const Settings& settings);

}  // namespace kavri::connection
