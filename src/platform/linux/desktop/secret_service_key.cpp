/*
 * Stores a binary key in the desktop's secret service through libsecret and finds it again by a
 * folder string. Storing turns the bytes into base64 text and looking up reverses that, so both
 * sides must keep the same schema and base64 variant. Both calls block until the service answers,
 * and its failures come back as a result with an error text.
 */
#include "platform/linux/desktop/secret_service_key.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <vector>

namespace kavri::platform::desktop {
namespace {

const SecretSchema* token_key_schema() {
    // The schema name and the folder attribute are what a lookup matches on; changing either makes
    // keys already stored unfindable. The null name ends the attribute list.
    static const SecretSchema schema = {
        "org.kavrivpn.TokenKey",
        SECRET_SCHEMA_NONE,
        {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of the error: the message is copied before the error is freed, so the caller
// must not touch it afterwards.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The service stores text; the key is kept as base64 of its bytes.
std::string to_base64(const std::string& bytes) {
    // The length includes the terminating zero, so 32 bytes need 44 characters plus one, 45 in
    // all, and the buffer can be read as a C string below.
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(out.data());
}

bool from_base64(const char* text, std::string& bytes) {
    const size_t length = std::char_traits<char>::length(text);
    // Decoding never yields more bytes than there are characters, so the text's length is room
    // enough.
    std::vector<unsigned char> out(length);
    size_t decoded = 0;
    // With no end pointer given, trailing characters that aren't base64 make the call fail;
    // `bytes` is then left as it was.
    if (sodium_base642bin(out.data(), out.size(), text, length, nullptr, &decoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    bytes.assign(reinterpret_cast<const char*>(out.data()), decoded);
    sodium_memzero(out.data(), out.size());
    return true;
}

SecretKeyLookup look_up_secret_key(const std::string& folder, std::string& key, std::string& error) {
    GError* failure = nullptr;
    gchar* stored = secret_password_lookup_sync(token_key_schema(), nullptr, &failure, "folder", folder.c_str(), nullptr);
    // Has to come before the null test: null with an error means the service failed, null without
    // one means no key is stored.
    if (failure) {
        error = take_error(failure);
        return SecretKeyLookup::Unavailable;
    }
    if (!stored) return SecretKeyLookup::NotStored;
    const bool decoded = from_base64(stored, key);
    secret_password_free(stored);
    // A damaged entry counts as not stored; only the error text tells it from a missing one.
    if (!decoded) {
        error = "the stored key is damaged";
        return SecretKeyLookup::NotStored;
    }
    return SecretKeyLookup::Found;
}

bool store_secret_key(const std::string& folder, const std::string& key, std::string& error) {
    std::string text = to_base64(key);
    GError* failure = nullptr;
    const gboolean stored = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                       "KAVRI VPN session key", text.c_str(), nullptr, &failure,
                                                       "folder", folder.c_str(), nullptr);
    // Wiped before the result is looked at, so both returns leave no key text in this string.
    sodium_memzero(text.data(), text.size());
    if (!stored || failure) {
        error = failure ? take_error(failure) : "the secret service refused the key";
        return false;
    }
    return true;
}

class SecretServiceKeys final : public SecretKeys {
public:
    SecretKeyLookup look_up(const std::string& folder, std::string& key, std::string& error) const override {
        return look_up_secret_key(folder, key, error);
    }
    bool store(const std::string& folder, const std::string& key, std::string& error) const override {
        return store_secret_key(folder, key, error);
    }
};

}  // namespace

const SecretKeys& secret_service_keys() {
    static const SecretServiceKeys keys;
    return keys;
}

}  // namespace kavri::platform::desktop
