#include "platform/secure_random.h"

// The hash comes from GLib, which Qt already maps at every start: a crypto
// library for it would be one more library loaded before main for a sign-in
// most starts never begin.
#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace kavri::platform {

std::string random_bytes(std::size_t count) {
    std::string raw(count, '\0');
    std::size_t filled = 0;
    while (filled < raw.size()) {
        // Waits only until the kernel's pool is first seeded, once per boot.
        const ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the system's random source failed");
        filled += static_cast<std::size_t>(n);
    }
    return raw;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    std::array<unsigned char, 32> digest{};
    gsize length = digest.size();
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    if (!checksum) throw std::runtime_error("GLib has no SHA-256");
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    if (length != digest.size()) throw std::runtime_error("GLib's SHA-256 gave a digest of the wrong size");
    return digest;
}

}  // namespace kavri::platform
