#pragma once
// Everything service-specific or secret comes from configuration: an INI file
// ($KAVRIVPN_CONFIG, else kavrivpn.ini in the working directory, else in the
// per-user data folder), each value overridable by an environment variable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kavri {

struct Settings {
    std::string base_url;  // scheme and host, no trailing "/"
    std::string posthog_key;
    std::string posthog_host;
    std::string google_client_id;
    std::string google_client_secret;
    std::string google_auth_uri;
    std::string google_token_uri;
    std::string google_certs_uri;
    std::string flag_service_url;
    std::string icon_script_url;
    std::string support_telegram_url;
    std::string support_email;

    std::filesystem::path source_file;  // the INI file read, empty if none

    // Reads the file found by the search order above, then the environment.
    static Settings load();

    // Reads `ini_file` (may be empty or missing), then applies overrides from
    // `getenv_fn` (returns nullopt for an unset variable).
    using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
    static Settings load_from(const std::filesystem::path& ini_file, const EnvLookup& getenv_fn);
};

// The process environment as an EnvLookup (UTF-8 values, environment_text).
std::optional<std::string> process_env(const char* name);

}  // namespace kavri
