#pragma once
// The flag folder "flags" of the working directory: filled once at start-up
// with the flags of the countries the service has servers in. A file that is
// there is never fetched again.

#include "common/settings.h"

#include <chrono>
#include <string>

namespace kavri::connection {

// Every flag that is fetched, in this order; "uk" is fetched and stored as "gb".
inline constexpr const char* FLAG_COUNTRIES[] = {"us", "uk", "de", "nl", "se", "fi", "fr", "at"};
inline constexpr std::chrono::seconds FLAG_REQUEST_TIMEOUT{10};

// Creates the folder when no entry of that name exists, then fetches each
// missing flag from Settings::flag_service_url + "/w40/<code>.png". A refused
// request draws a fallback picture; a request that gets no answer, or a file
// that can't be written, is reported and leaves no file. Throws only when the
// folder itself can't be made (the caller's start-up guard handles it).
// Needs a QGuiApplication for the fallback pictures.
void download_flag_images(const Settings& settings);
void download_flag_images(const Settings& settings, std::chrono::milliseconds request_timeout);

// Draws the code in upper case, white on #2a2a2a, 40 x 30, and saves it at
// `path` as PNG; a failed save is silent.
void create_fallback_flag(const std::string& code, const std::string& path);

}  // namespace kavri::connection
