#pragma once
// The flag folder "flags" of the working directory: filled once at start-up
// with the flags of the countries the service has servers in. A file that is
// there is never fetched again.

#include "common/settings.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace kavri::connection {

// Every flag that is fetched, in this order; "uk" is fetched and stored as "gb".
inline constexpr const char* FLAG_COUNTRIES[] = {"us", "uk", "de", "nl", "se", "fi", "fr", "at"};
inline constexpr std::chrono::seconds FLAG_REQUEST_TIMEOUT{10};
// The whole step, every flag's request at once, ends by then: a service that
// trickles its bytes (each read in time) can't hold start-up past it.
inline constexpr std::chrono::seconds FLAG_DEADLINE{10};
// A flag is 40 x 30 pixels; anything near this is no flag.
inline constexpr std::size_t MAX_FLAG_BYTES = 1024 * 1024;
// The most pixels a stored flag may have on either side.
inline constexpr int MAX_FLAG_SIDE = 1024;

struct FlagFetchLimits {
    std::chrono::milliseconds request_timeout = FLAG_REQUEST_TIMEOUT;  // to connect, and for each read
    std::chrono::milliseconds deadline = FLAG_DEADLINE;                // for the whole step
    std::size_t max_bytes = MAX_FLAG_BYTES;
};

// Creates the folder when no entry of that name exists, then fetches each
// missing flag from Settings::flag_service_url + "/w40/<code>.png". A refused
// request draws a fallback picture. A request that gets no whole answer by
// the deadline, a body over the limit or one that is no picture, and a file
// that can't be written, are reported and leave no file. A flag is stored
// whole or not at all (written beside its name, then put in its place).
// Throws only when the folder itself can't be made (the caller's start-up
// guard handles it). Needs a QGuiApplication for the fallback pictures.
void download_flag_images(const Settings& settings);
// The deadline is the request time-out.
void download_flag_images(const Settings& settings, std::chrono::milliseconds request_timeout);
void download_flag_images(const Settings& settings, const FlagFetchLimits& limits);

// Whether bytes from the flag service are a PNG of at most MAX_FLAG_BYTES
// that decodes as a picture no larger than MAX_FLAG_SIDE on either side.
// Its chunks and header are looked at before the decoder sees it: no chunk
// may claim more bytes than there are, and the size is known before any
// pixel is decoded.
bool is_flag_picture(const std::string& bytes);

// Draws the code in upper case, white on #2a2a2a, 40 x 30, and saves it at
// `path` as PNG; a failed save is silent.
void create_fallback_flag(const std::string& code, const std::string& path);

}  // namespace kavri::connection
