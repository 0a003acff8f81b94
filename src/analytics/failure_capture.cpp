// Automatic capture of failures that nobody caught: std::terminate is where
// every one of them ends (an exception leaving main or a thread, a throw from
// a noexcept function), so the handler records it and sends it before the
// process aborts.
#include "analytics/event_encoding.h"
#include "analytics/facility.h"

#include <atomic>
#include <cstdlib>
#include <exception>

namespace kavri::analytics {

void on_terminate() {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) std::abort();  // a second failure while reporting the first
    std::string type = "std::terminate";
    std::string message = "terminate called without an active exception";
    if (auto failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            type = failure_type_name(e);
            message = e.what();
        } catch (...) {
            type = "unknown";
            message = "a failure of unknown type";
        }
    }
    try {
        if (auto client = current_client()) {
            client->capture(kExceptionEvent, exception_properties(type, message, /*handled=*/false));
            client->shutdown();
        }
    } catch (...) {
    }
    std::abort();
}

}  // namespace kavri::analytics
