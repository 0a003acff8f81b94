#pragma once
// How the engine keeps failures inside its operations: every step reports
// by its result, and the reporting itself can't throw past the caller.

#include "analytics/analytics.h"

#include <exception>
#include <string>

namespace kavri::backend_detail {

// Runs `f`, swallowing anything it throws (for reporting steps).
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

// Runs `f`; on a failure records it, puts its text in `failure` and returns
// false, for the operation's own error line and event.
template <typename F>
bool attempt(F&& f, std::string& failure) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        guarded([&] { analytics::record_failure(e); });
    } catch (...) {
        failure = "unknown failure";
        guarded([&] { analytics::record_failure("UnknownError", failure); });
    }
    return false;
}

}  // namespace kavri::backend_detail
