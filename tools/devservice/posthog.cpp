// The PostHog receiver under /posthog: a client pointed at the demo service
// with host <base>/posthog sends its batches here, and each event is
// appended to the events file as one JSON line.

#include "posthog_receiver/posthog_receiver.h"
#include "routes.h"

namespace kavri::devservice {

void mount_posthog(httplib::Server& server, const std::filesystem::path& events_file) {
    posthog_receiver::ReceiverOptions options;
    options.events_file = events_file;
    posthog_receiver::mount(server, "/posthog", std::move(options));
}

}  // namespace kavri::devservice
