#include "common/masking.h"

#include "common/vless_link.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace kavri {
namespace {

// The registry is never destroyed: the core's reader threads may still
// write a line while the process runs its exit handlers.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Longest first, so a secret that contains another is masked whole.
struct LongestFirst {
    bool operator()(const std::string& a, const std::string& b) const {
        // Equal lengths must fall back to comparing the text: the set takes elements that compare
        // as equivalent for duplicates, so with size alone a second secret of the same length
        // would not be stored.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

std::set<std::string, LongestFirst>& registry() {
    static auto* r = new std::set<std::string, LongestFirst>;
    return *r;
}

bool is_secret_key(const std::string& key) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kSecretKeys[] = {
        "token", "password", "password_confirm", "password2", "new_password", "id_token",
        "access_token", "refresh_token", "client_secret", "code", "authorization", "api_key",
    };
    // The whole key has to match, in any letter case: "Token" does, "token_type" does not.
    for (const char* s : kSecretKeys) {
        if (k == s) return true;
    }
    return false;
}

// Where "vless://" starts at or after `from`, in any letter case; npos when
// nowhere.
size_t find_scheme(const std::string_view s, size_t from) {
    static constexpr std::string_view kScheme = "vless://";
    for (size_t i = from; i + kScheme.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < kScheme.size() && std::tolower(static_cast<unsigned char>(s[i + k])) == kScheme[k]) ++k;
        if (k == kScheme.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

void register_secret(const std::string& value) {
    if (value.size() < kMinRegisteredSecret) return;
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().insert(value);
}

void forget_secret(const std::string& value) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().erase(value);
}

std::string mask_registered_secrets(std::string text) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    for (const auto& secret : registry()) {
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), kMask);
            // Continues behind the inserted mask, so the replacement is not searched again for
            // this secret.
            pos += kMask.size();
        }
    }
    return text;
}

// The scan goes on after each link's "@", so two links in one word are both
// masked; a "vless://" whose "@" comes only after a blank or a quote is no
// link and stays as it is.
std::string mask_links(std::string_view s) {
    if (find_scheme(s, 0) == std::string_view::npos) return std::string(s);
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t start = find_scheme(s, pos);
        if (start == std::string_view::npos) break;
        const size_t id_begin = start + 8;
        const size_t at = s.find('@', id_begin);
        const size_t stop = s.find_first_of(" \t\r\n\"'", id_begin);
        out.append(s, pos, id_begin - pos);
        if (at != std::string_view::npos && (stop == std::string_view::npos || at < stop)) {
            out += kMask;
            out += '@';
            pos = at + 1;
        } else {
            pos = id_begin;
        }
    }
    out.append(s, pos, std::string_view::npos);
    return out;
}

std::string mask_link_user_id(std::string_view link) { return VlessLink::masked(link); }

std::string mask_value(std::string_view) { return std::string(kMask); }

Json mask_secret_fields(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A link can stand as a key as well as a value.
            const std::string key = mask_links(it.key());
            if (is_secret_key(it.key()) && !it.value().is_null()) {
                out[key] = std::string(kMask);
            } else if (it.key() == "subscription_link" && it.value().is_string()) {
                out[key] = mask_link_user_id(it.value().get<std::string>());
            } else {
                out[key] = mask_secret_fields(it.value());
            }
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value) out.push_back(mask_secret_fields(e));
        return out;
    }
    if (value.is_string()) {
        return mask_links(value.get_ref<const std::string&>());
    }
    return value;
}

}  // namespace kavri
