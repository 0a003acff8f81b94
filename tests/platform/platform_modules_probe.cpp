// Protects a token with its key in <key folder>, opens it again, then reads
// and writes GNOME's proxy settings, through the token and desktop modules
// beside this program, printing one line per step:
//   protect ok | protect failed <error>
//   notice <notice>                                   (when protect gave one)
//   unprotect ok <token> | unprotect failed <error>   (after a protect that worked)
//   proxy read ok | proxy read failed <error>
//   proxy write ok | proxy write failed <error>
// The tests copy it into folders with and without the modules beside it.
#include "platform/data_protection.h"
#include "platform/internet_settings.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <key folder>\n", argv[0]);
        return 2;
    }
    const kavri::platform::DataProtection protection(argv[1]);
    const auto sealed = protection.protect("probe-token");
    if (sealed.ok) {
        std::printf("protect ok\n");
        if (!sealed.notice.empty()) std::printf("notice %s\n", sealed.notice.c_str());
        const auto plain = protection.unprotect(sealed.data);
        std::printf("unprotect %s %s\n", plain.ok ? "ok" : "failed", (plain.ok ? plain.data : plain.error).c_str());
    } else {
        std::printf("protect failed %s\n", sealed.error.c_str());
    }
    const auto settings = kavri::platform::system_internet_settings();
    try {
        settings->read();
        std::printf("proxy read ok\n");
    } catch (const std::exception& e) {
        std::printf("proxy read failed %s\n", e.what());
    }
    try {
        settings->open_for_write()->set_proxy_enable(false);
        std::printf("proxy write ok\n");
    } catch (const std::exception& e) {
        std::printf("proxy write failed %s\n", e.what());
    }
    return 0;
}
