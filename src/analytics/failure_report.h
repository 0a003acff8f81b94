#pragma once
// How the application's operations keep a failure to themselves: the
// diagnostic line "<context>: <what>" and the recorded failure, then the
// caller goes on. One place, so every operation reports the same way.

#include "analytics/analytics.h"
#include "common/diagnostics.h"

#include <exception>
#include <string>
#include <string_view>

namespace kavri {

// Writes "<context>: <what>" and records the failure.
inline void report_failure(std::string_view context, const std::exception& failure) {
    write_line(std::string(context) + ": " + failure.what());
    analytics::record_failure(failure);
}

// Writes "<context>: unknown error" and records it: a failure that is no
// std::exception.
inline void report_unknown_failure(std::string_view context) {
    write_line(std::string(context) + ": unknown error");
    analytics::record_failure("UnknownError", "unknown error");
}

// Runs `step`; a std::exception it throws is reported under `context`.
// True when the step finished.
template <typename Step>
bool run_reporting_failure(std::string_view context, Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        report_failure(context, e);
        return false;
    }
}

}  // namespace kavri
