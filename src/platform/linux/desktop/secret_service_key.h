#pragma once
// The token's key in the desktop's secret service, reached over the session
// bus through libsecret (see platform/linux/secret_keys.h). Part of the
// desktop module.

#include "platform/linux/secret_keys.h"

namespace kavri::platform::desktop {

const SecretKeys& secret_service_keys();

}  // namespace kavri::platform::desktop
