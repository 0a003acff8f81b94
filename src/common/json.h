#pragma once
// The one JSON value type of the client, and its two Python-compatible text
// forms: ", " between members, ": " after keys, either raw UTF-8 or \uXXXX
// for everything outside ASCII.

#include <nlohmann/json.hpp>

#include <string>

namespace kavri {

using Json = nlohmann::ordered_json;

enum class NonAscii {
    Raw,     // characters outside ASCII written as they are (core configuration)
    Escaped  // \uXXXX, surrogate pairs above U+FFFF (request bodies)
};

// Serialises on one line with no trailing line break. Text that is not valid
// UTF-8 never throws: each bad byte becomes U+FFFD.
std::string to_text(const Json& value, NonAscii non_ascii);

// Parses text into a Json value; returns false (and leaves `out` alone) on
// malformed input instead of throwing.
bool try_parse(const std::string& text, Json& out, std::string* error = nullptr);

}  // namespace kavri
