// Feeds arbitrary bytes to what turns outside text into a diagnostic line:
// as JSON, a reply is printed masked with a subscription link planted as a
// key and as a value where the input says (the planted user id must never
// show); as text, any bytes go through the line writer (no control
// character, direction mark or line separator may come out raw, and the
// line stays valid UTF-8).
//   build/fuzz/fuzz/printed_reply_fuzz -max_len=4096 fuzz/corpus/printed_reply

#include "common/clean_text.h"
#include "common/diagnostics.h"
#include "common/json.h"
#include "common/masking.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kavri;

namespace {

const std::string kPlantedId = "f1e2d3c4-b5a6-4789-9abc-def012345678";

// Decodes UTF-8 strictly; false on the first bad sequence.
bool walk_utf8(std::string_view s, bool (*ok)(char32_t)) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok(cp)) return false;
        i += len;
    }
    return true;
}

bool printable(char32_t cp) {
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C || cp == 0x2028 || cp == 0x2029) return false;
    return true;
}

// Plants the link as a key and as a value at depth `depth` of `value`.
void plant(Json& value, unsigned depth, const std::string& link) {
    if (value.is_object()) {
        if (depth == 0 || value.empty()) {
            value[link] = 1;
            value["note"] = "see " + link + " today";
            return;
        }
        plant(value.begin().value(), depth - 1, link);
    } else if (value.is_array()) {
        if (depth == 0 || value.empty()) {
            value.push_back(Json{{link, link}});
            return;
        }
        plant(value[0], depth - 1, link);
    } else {
        value = Json{{link, std::move(value)}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned depth = data[0] & 7;
    const bool upper = data[0] & 8;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string line;
    auto previous = set_line_sink([&line](std::string_view l) { line.assign(l); });
    write_line(bytes);
    if (!walk_utf8(line, printable)) std::abort();

    // The planted id may only be looked for where the input doesn't hold it
    // already (outside a link it is no secret of ours).
    Json reply;
    if (bytes.find(kPlantedId) == std::string::npos && try_parse(bytes, reply)) {
        const std::string link = std::string(upper ? "VLESS://" : "vless://") + kPlantedId + "@127.0.0.1:443?sni=x";
        plant(reply, depth, link);
        const std::string printed = to_text(mask_secret_fields(reply), NonAscii::Raw);
        if (printed.find(kPlantedId) != std::string::npos) std::abort();
        write_line("API Response from x: " + printed);
        if (line.find(kPlantedId) != std::string::npos) std::abort();
        if (!walk_utf8(line, printable)) std::abort();
    }
    set_line_sink(std::move(previous));
    return 0;
}
