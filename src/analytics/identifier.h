#pragma once
// The anonymous installation identifier: ten decimal digits kept in a small
// file in the per-user data folder, so one user's installation keeps its
// PostHog distinct id across runs.

#include <filesystem>
#include <string>

namespace kavri::analytics {

// A uniformly drawn number from 1000000000 to 9999999999, as text.
std::string draw_identifier();

// A drawn identifier that is stored nowhere, after the diagnostic line
// "Error handling Posthog ID: <error>".
std::string one_run_identifier(const std::string& error);

// True for exactly ten ASCII digits.
bool is_valid_identifier(const std::string& text);

}  // namespace kavri::analytics
