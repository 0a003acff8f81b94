#pragma once
// The one process-wide client behind the free functions of analytics.h.

#include "analytics/posthog_client.h"

#include <memory>

namespace kavri::analytics {

// The client once set up, else null. Never destroyed: exit hooks, static
// destructors and a terminate handler may still record.
std::shared_ptr<PosthogClient> current_client();

// Records the failure in flight (or a bare std::terminate) as an unhandled
// "$exception", sends within the shutdown deadline and aborts.
[[noreturn]] void on_terminate();

}  // namespace kavri::analytics
