// Feeds arbitrary bytes, as the flag service could send them, to the check
// that decides whether a flag is stored: it must answer without crashing,
// and never take pixel memory for a picture larger than a flag may be.
// Needs the application's libraries (a build with KAVRIVPN_BUILD_GUI=ON):
//   build/fuzz-gui/fuzz/flag_picture_fuzz -max_len=65536 -rss_limit_mb=512 fuzz/corpus/flag_picture

#include "kavrivpn/connection/flag_cache.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)kavri::connection::is_flag_picture(bytes);
    return 0;
}
