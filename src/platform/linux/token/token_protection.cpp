/*
 * Encrypts and decrypts the token with libsodium's secretbox, and finds or makes the key for it.
 * Protecting prefers a key from the secret service and falls back to a key file; the first output
 * byte records which one was used. Unprotecting follows that byte to the same source and never
 * makes a key, because a fresh one could not open existing data. sodium_ready has to succeed
 * before any key or cipher work starts.
 */
#include "platform/linux/token/token_protection.h"

#include "platform/private_file.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform::token {
namespace {

// Layout of protected bytes: version, nonce, then the secretbox (MAC + cipher).
// The version also says where the key is.
constexpr unsigned char kKeyFileFormat = 1;        // the key file beside the session
constexpr unsigned char kSecretServiceFormat = 2;  // the desktop's secret service
constexpr size_t kHeaderSize = 1 + crypto_secretbox_NONCEBYTES;

// Holds key bytes only while they are needed: zeroed on construction and wiped on every way out of
// the owning scope. Copying is deleted so that a Key can't be duplicated by value.
struct Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    Key() { sodium_memzero(bytes, sizeof bytes); }
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

bool sodium_ready(std::string& error) {
    // sodium_init runs once per process. It returns 1 when the library was already initialised, so
    // only a negative result is a failure, and that result is remembered for later calls.
    static const int rc = sodium_init();
    if (rc < 0) {
        error = "libsodium could not be initialised";
        return false;
    }
    return true;
}

// Missing and Unusable are kept apart because create_key must not overwrite in the first case and
// must replace in the second.
enum class KeyState { Loaded, Missing, Unusable };

// A usable key file is a regular file of the current user, of exactly the
// key's size, that no one else may read or write.
KeyState read_key(const std::filesystem::path& file, Key& key, std::string& error) {
    // Never blocks on a FIFO planted at the name.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // `error` stays untouched here; a caller that treats a missing key as a failure supplies
        // its own text.
        if (errno == ENOENT) return KeyState::Missing;
        error = std::string("cannot open key file: ") + std::strerror(errno);
        return KeyState::Unusable;
    }
    struct stat st {};
    KeyState state = KeyState::Loaded;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "key file is not a regular file";
        state = KeyState::Unusable;
    } else if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = "key file is accessible to other users";
        state = KeyState::Unusable;
    } else if (st.st_size != static_cast<off_t>(sizeof key.bytes)) {
        error = "key file has the wrong size";
        state = KeyState::Unusable;
    } else {
        size_t done = 0;
        // read may return fewer bytes than asked, so the loop goes on until the key is full. A
        // return of 0 means the file shrank after fstat and counts as a failure, which leaves
        // `key` partly filled.
        while (done < sizeof key.bytes) {
            const ssize_t n = ::read(fd, key.bytes + done, sizeof key.bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "cannot read key file";
                state = KeyState::Unusable;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return state;
}

// Creates a fresh key. A missing key is created without replacing one that
// another instance wrote meanwhile; an unusable one is replaced.
bool create_key(const std::filesystem::path& file, bool replace, Key& key, std::string& error) {
    randombytes_buf(key.bytes, sizeof key.bytes);
    const std::string bytes(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
    if (replace) return write_private_file(file, bytes, error);

    // The key is written in full under a name of this process, then published with link, which
    // fails with EEXIST if the target exists, where a rename would silently replace it. Other
    // instances therefore see either no key file or a complete one.
    const std::filesystem::path staged = file.string() + ".new-" + std::to_string(::getpid());
    if (!write_private_file(staged, bytes, error)) return false;
    const int rc = ::link(staged.c_str(), file.c_str());
    // Saved before unlink can change errno.
    const int link_errno = errno;
    ::unlink(staged.c_str());
    if (rc == 0) return true;
    // Another instance won the race. Its key is read over the random one made above, so both
    // instances protect with the same key.
    if (link_errno == EEXIST) return read_key(file, key, error) == KeyState::Loaded;
    error = std::string("cannot create key file: ") + std::strerror(link_errno);
    return false;
}

// Fetches the key for data already marked with the secret service's format. A failed lookup or a
// key of another length is an error, with no fallback to the key file.
bool key_from_secret_service(const SecretKeys& secret_service, const std::filesystem::path& folder, Key& key,
                             std::string& error) {
    std::string stored;
    if (secret_service.look_up(folder.string(), stored, error) != SecretKeyLookup::Found) {
        // A reason given by the lookup itself is kept; this text only fills the gap.
        if (error.empty()) error = "the token's key is not in the secret service";
        return false;
    }
    if (stored.size() != sizeof key.bytes) {
        sodium_memzero(stored.data(), stored.size());
        error = "the secret service holds a key of the wrong size";
        return false;
    }
    std::memcpy(key.bytes, stored.data(), sizeof key.bytes);
    sodium_memzero(stored.data(), stored.size());
    return true;
}

// The key for new protected data: the secret service's (made and stored
// there on first use) when one answers; otherwise the key file, and the
// caller is told so.
bool key_for_protecting(const SecretKeys& secret_service, const std::filesystem::path& folder, Key& key,
                        unsigned char& format, std::string& notice, std::string& error) {
    std::string stored;
    std::string why;
    const SecretKeyLookup found = secret_service.look_up(folder.string(), stored, why);
    if (found == SecretKeyLookup::Found && stored.size() == sizeof key.bytes) {
        std::memcpy(key.bytes, stored.data(), sizeof key.bytes);
        sodium_memzero(stored.data(), stored.size());
        format = kSecretServiceFormat;
        return true;
    }
    sodium_memzero(stored.data(), stored.size());
    // Reached when the service holds no key, or one of the wrong length: a new key is made and
    // offered to it under the same folder. If storing fails, that key is dropped and the key file
    // is used instead.
    if (found != SecretKeyLookup::Unavailable) {
        randombytes_buf(key.bytes, sizeof key.bytes);
        const std::string bytes(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
        if (secret_service.store(folder.string(), bytes, why)) {
            format = kSecretServiceFormat;
            return true;
        }
    }
    const auto file = folder / DataProtection::kKeyFileName;
    // Set before the file is touched, so the caller gets the notice even when the key file then
    // fails.
    notice = "No secret service answered (" + why + "); the token's key is kept in " + file.string();
    format = kKeyFileFormat;
    const KeyState state = read_key(file, key, error);
    if (state == KeyState::Loaded) return true;
    // The reason an old key file was unusable no longer matters once it is being replaced; only a
    // failure of create_key should be reported.
    error.clear();
    return create_key(file, state == KeyState::Unusable, key, error);
}

}  // namespace

ProtectedResult protect_token(const std::filesystem::path& key_folder, std::string_view plain,
                              const SecretKeys& secret_service) {
    ProtectedResult r;
    if (!sodium_ready(r.error)) return r;
    Key key;
    unsigned char format = 0;
    if (!key_for_protecting(secret_service, key_folder, key, format, r.notice, r.error)) return r;
    // The output is 1 format byte, 24 nonce bytes, 16 MAC bytes and the cipher, which is as long
    // as the plain text: a 10-byte token gives 51 bytes.
    std::string out(kHeaderSize + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = format;
    // Each call needs a fresh nonce, since repeating one under the same key breaks the secretbox.
    // It is not secret and travels in the clear, because opening needs it.
    randombytes_buf(p + 1, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(p + kHeaderSize, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), p + 1,
                          key.bytes);
    r.ok = true;
    r.data = std::move(out);
    return r;
}

ProtectedResult unprotect_token(const std::filesystem::path& key_folder, std::string_view protected_bytes,
                                const SecretKeys& secret_service) {
    ProtectedResult r;
    if (!sodium_ready(r.error)) return r;
    const auto* p = reinterpret_cast<const unsigned char*>(protected_bytes.data());
    // The length is tested first, so p[0] is read only when it exists. The minimum is 25 + 16 = 41
    // bytes, which is what an empty plain text produces; it also keeps the subtraction for `plain`
    // below from wrapping.
    if (protected_bytes.size() < kHeaderSize + crypto_secretbox_MACBYTES ||
        (p[0] != kKeyFileFormat && p[0] != kSecretServiceFormat)) {
        r.error = "protected data has an unknown format";
        return r;
    }
    Key key;
    if (p[0] == kSecretServiceFormat) {
        if (!key_from_secret_service(secret_service, key_folder, key, r.error)) return r;
    } else {
        // Written where no secret service answered (or by an earlier
        // version): the key file still opens it, whatever answers now.
        const KeyState state = read_key(key_folder / DataProtection::kKeyFileName, key, r.error);
        if (state == KeyState::Missing) r.error = "no key to unprotect with";
        if (state != KeyState::Loaded) return r;
    }
    std::string plain(protected_bytes.size() - kHeaderSize - crypto_secretbox_MACBYTES, '\0');
    // The MAC is verified as part of opening. A wrong key and altered bytes fail in the same way,
    // hence one message for both.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), p + kHeaderSize,
                                   protected_bytes.size() - kHeaderSize, p + 1, key.bytes) != 0) {
        sodium_memzero(plain.data(), plain.size());
        r.error = "protected data was not made with this user's key, or was altered";
        return r;
    }
    r.ok = true;
    r.data = std::move(plain);
    return r;
}

}  // namespace kavri::platform::token
