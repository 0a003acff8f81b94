// Mount point of the PostHog receiver under /posthog. Until the receiver
// library is mounted here, the batch and capture endpoints only acknowledge,
// so a client pointed at the demo service sends without errors.

#include "routes.h"

#include <httplib.h>

namespace kavri::devservice {

void mount_posthog(httplib::Server& server, const std::filesystem::path& /*events_file*/) {
    const auto ack = [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, Json{{"status", 1}}); };
    server.Post("/posthog/batch/", ack);
    server.Post("/posthog/capture/", ack);
    server.Post("/posthog/i/v0/e/", ack);
}

}  // namespace kavri::devservice
