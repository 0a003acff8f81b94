/*
 * Gives random bytes and SHA-256 digests from Windows CNG, and turns a failing status into an
 * exception. CNG takes lengths as ULONG while callers pass size_t, so both functions work through
 * their buffer in chunks. Hashing shares one provider handle; the random generator is the system's
 * preferred one and needs none.
 */
#include "platform/secure_random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace kavri::platform {
namespace {

[[noreturn]] void fail(const char* what, NTSTATUS status) {
    char code[16];
    // "0x", eight digits and the terminator take 11 of the 16 characters. NTSTATUS is signed,
    // hence the cast.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string(what) + " failed (status " + code + ")");
}

// The algorithm provider, opened once and kept: opening one is the costly
// part, and a provider may be used from several threads at once.
BCRYPT_ALG_HANDLE sha256_provider() {
    // Initialised once even when threads race. If the open throws, the static stays unset and the
    // next call tries again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) fail("BCryptOpenAlgorithmProvider(SHA256)", status);
        return handle;
    }();
    return provider;
}

}  // namespace

std::string random_bytes(std::size_t count) {
    std::string raw(count, '\0');
    std::size_t filled = 0;
    // A count of zero skips the loop and gives an empty string.
    while (filled < raw.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(raw.size() - filled, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data() + filled), chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) fail("BCryptGenRandom", status);
        filled += chunk;
    }
    return raw;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    std::array<unsigned char, 32> digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = ::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) fail("BCryptCreateHash", status);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    while (BCRYPT_SUCCESS(status) && left > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(left, std::numeric_limits<ULONG>::max()));
        // The parameter is not const in the API, but the input is only read.
        status = ::BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0);
        bytes += chunk;
        left -= chunk;
    }
    // A digest is finished only when all the data went in. The hash object is destroyed before the
    // status is judged, so a throw doesn't leak it.
    if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    ::BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(status)) fail("SHA-256 (CNG)", status);
    return digest;
}

}  // namespace kavri::platform
