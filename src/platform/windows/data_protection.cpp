/*
 * Encrypts and decrypts byte strings with the Windows data protection API, which manages the key
 * itself and ties it to the current user's account. Both directions wrap the input in a blob, call
 * the API and copy its allocated output into the result; a failure comes back as a text in
 * `error`, not as an exception.
 */
#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

namespace kavri::platform {
namespace {

std::string last_error_text(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

// Copies nothing, so `bytes` has to outlive the blob; the const_cast only satisfies the field's
// type.
DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return b;
}

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

ProtectedResult DataProtection::protect(std::string_view plain) const {
    ProtectedResult r;
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"KAVRI VPN session", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        r.error = last_error_text("CryptProtectData");
        return r;
    }
    r.data.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    r.ok = true;
    return r;
}

ProtectedResult DataProtection::unprotect(std::string_view protected_bytes) const {
    ProtectedResult r;
    DATA_BLOB in = blob_of(protected_bytes);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        r.error = last_error_text("CryptUnprotectData");
        return r;
    }
    r.data.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's buffer holds the plaintext, so it is wiped before the memory is freed.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    r.ok = true;
    return r;
}

}  // namespace kavri::platform
