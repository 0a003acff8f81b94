/*
 * Picks the per-user data folder from environment variables: the first one that is set and not
 * empty wins, with different fallbacks on Windows and elsewhere. Nothing is checked or created on
 * disk.
 */
#include "common/paths.h"

#include <cstdlib>

namespace kavri {

std::filesystem::path user_data_dir() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata && *appdata) return std::filesystem::path(appdata) / "KAVRIVPN";
#ifndef _WIN32
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg) / "KAVRIVPN";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "KAVRIVPN";
#else
    const char* profile = std::getenv("USERPROFILE");
    if (profile && *profile) return std::filesystem::path(profile) / "AppData" / "Roaming" / "KAVRIVPN";
#endif
    return {};
}

}  // namespace kavri
