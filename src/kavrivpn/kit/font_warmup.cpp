#include "kavrivpn/kit/font_warmup.h"

#include <QFontDatabase>

namespace kavri::shell {

FontWarmup::FontWarmup() {
#ifndef _WIN32
    // Making a database object reads the system's fonts if nobody has yet.
    reading_ = std::thread([] { QFontDatabase fonts; });
#endif
}

FontWarmup::~FontWarmup() { wait(); }

void FontWarmup::wait() {
    if (reading_.joinable()) reading_.join();
}

}  // namespace kavri::shell
