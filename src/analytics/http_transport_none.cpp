// The HTTP transport of a build without an HTTP library: the mingw build on
// Linux, which exists to run the Windows side under Wine (Debian's
// cpp-httplib is a Linux shared library). Every send fails as unreachable,
// so events are kept for later as after any failed send.
#include "analytics/http_transport.h"

#include <algorithm>

namespace kavri::analytics {

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

Transport::Result HttpTransport::send(const std::string& /*url*/, const std::string& /*body*/) {
    Result result;
    result.error = cancelled_ ? "cancelled" : "this build has no HTTP library";
    result.unreachable = true;
    return result;
}

void HttpTransport::set_time_limit(std::chrono::milliseconds limit) {
    limit_ = std::max(limit, std::chrono::milliseconds(1));
}

void HttpTransport::cancel() { cancelled_ = true; }

void prepare_http_library(bool) {}

}  // namespace kavri::analytics
