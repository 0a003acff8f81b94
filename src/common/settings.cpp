/*
 * Builds a Settings value from two layers, an INI file and then the environment, with the later
 * layer winning. load() picks the file through find_ini_file() and passes it with process_env to
 * load_from(), which flattens the file into "section.key" names and walks kKeys to fill the
 * fields. A file that can't be read gives an empty map, so the environment still applies. Slashes
 * are stripped last, whichever layer supplied the URL.
 */
#include "common/settings.h"

#include "common/paths.h"
#include "platform/regular_file.h"

#include <map>
#include <sstream>
#include <system_error>

namespace kavri {
namespace {

// Ties an INI name and a variable name to a Settings member; the member pointer lets one loop fill
// every listed field.
struct Key {
    const char* ini;
    const char* env;
    std::string Settings::*field;
};

// A field without a row here is never loaded, and a file key without a row is ignored. Names match
// by exact case.
const Key kKeys[] = {
    {"service.base_url", "KAVRIVPN_BASE_URL", &Settings::base_url},
    {"posthog.key", "KAVRIVPN_POSTHOG_KEY", &Settings::posthog_key},
    {"posthog.host", "KAVRIVPN_POSTHOG_HOST", &Settings::posthog_host},
    {"google.client_id", "KAVRIVPN_GOOGLE_CLIENT_ID", &Settings::google_client_id},
    {"google.client_secret", "KAVRIVPN_GOOGLE_CLIENT_SECRET", &Settings::google_client_secret},
    {"google.auth_uri", "KAVRIVPN_GOOGLE_AUTH_URI", &Settings::google_auth_uri},
    {"google.token_uri", "KAVRIVPN_GOOGLE_TOKEN_URI", &Settings::google_token_uri},
    {"google.certs_uri", "KAVRIVPN_GOOGLE_CERTS_URI", &Settings::google_certs_uri},
    {"flags.service_url", "KAVRIVPN_FLAG_SERVICE_URL", &Settings::flag_service_url},
    {"oauth.icon_script_url", "KAVRIVPN_ICON_SCRIPT_URL", &Settings::icon_script_url},
    {"support.telegram_url", "KAVRIVPN_SUPPORT_TELEGRAM_URL", &Settings::support_telegram_url},
    {"support.email", "KAVRIVPN_SUPPORT_EMAIL", &Settings::support_email},
};

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// No settings file of ours comes near this; anything larger is not one.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// The file's values, or none when what is at that name is no settings file
// (a FIFO there would otherwise hold the client before its window appears).
std::map<std::string, std::string> read_ini(const std::filesystem::path& file, bool& read) {
    std::map<std::string, std::string> values;
    const platform::FileRead whole = platform::read_regular_file(file, kMaxSettingsFileBytes, platform::FinalLink::Follow);
    read = whole.outcome == platform::FileReadOutcome::Read;
    if (!read) return values;
    std::istringstream in(whole.bytes);
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // Comment signs count only at the start of a line; a ";" after a value stays in the value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // The size test keeps a single quote character from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // "client_id = x" under "[google]" is stored as "google.client_id"; a repeated key
        // replaces the earlier value.
        values[section.empty() ? key : section + "." + key] = value;
    }
    return values;
}

void strip_trailing_slashes(std::string& url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
}

std::filesystem::path find_ini_file() {
    // Returned without an existence test, so a wrong explicit path doesn't fall back to the other
    // places.
    if (auto explicit_file = process_env("KAVRIVPN_CONFIG")) return path_from_utf8(*explicit_file);
    std::error_code ec;
    const std::filesystem::path local = std::filesystem::current_path(ec) / "kavrivpn.ini";
    // When current_path() fails, `local` is only a bare relative name; testing ec first keeps it
    // from being used.
    if (!ec && std::filesystem::exists(local, ec)) return local;
    const auto dir = user_data_dir();
    if (!dir.empty()) {
        const auto in_data = dir / "kavrivpn.ini";
        if (std::filesystem::exists(in_data, ec)) return in_data;
    }
    return {};
}

}  // namespace

std::optional<std::string> process_env(const char* name) { return environment_text(name); }

Settings Settings::load() { return load_from(find_ini_file(), process_env); }

Settings Settings::load_from(const std::filesystem::path& ini_file, const EnvLookup& getenv_fn) {
    Settings s;
    std::map<std::string, std::string> ini;
    if (!ini_file.empty()) {
        bool read = false;
        ini = read_ini(ini_file, read);
        if (read) s.source_file = ini_file;
    }
    for (const auto& key : kKeys) {
        if (auto it = ini.find(key.ini); it != ini.end()) s.*key.field = it->second;
        // Calling an empty std::function would throw; this test allows a load from the file alone.
        if (getenv_fn) {
            if (auto v = getenv_fn(key.env)) s.*key.field = *v;
        }
    }
    strip_trailing_slashes(s.base_url);
    strip_trailing_slashes(s.posthog_host);
    return s;
}

}  // namespace kavri
