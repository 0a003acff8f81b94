// Feeds arbitrary bytes to the Google loopback listener's request parser, as
// a local program could send them: the head with the listener's limits and
// with tiny ones (so the size refusals are reached too), and the query of
// every head that parses. The first byte picks the limits.
//   build/fuzz/fuzz/callback_request_fuzz -max_len=20000 fuzz/corpus/callback_request

#include "google/callback_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kavri::google;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool small_limits = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t max_line = small_limits ? 16 : kMaxRequestLine;
    const size_t max_head = small_limits ? 64 : kMaxRequestHead;

    // Every prefix is what the listener sees while the bytes arrive; a result
    // other than Incomplete is final, so later prefixes must not contradict it
    // by going back to Incomplete.
    bool decided = false;
    for (size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size()}) {
        const HeadParse p = parse_request_head(bytes.substr(0, cut), max_line, max_head);
        if (decided && p.status == HeadStatus::Incomplete) std::abort();
        if (p.status != HeadStatus::Incomplete) decided = true;
        if (p.status == HeadStatus::Complete) {
            if (p.request.method.empty() || p.request.path.empty() || p.request.path[0] != '/') std::abort();
            for (const auto& [name, value] : p.request.query) {
                if (value.empty()) std::abort();
            }
            (void)first_value(p.request.query, "code");
        }
    }
    (void)parse_query(bytes);
    return 0;
}
