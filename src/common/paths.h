#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavri {

// The per-user data folder "KAVRIVPN": under $APPDATA when that is set (on
// Windows the user's roaming application data folder; on Linux the client's
// own convention, used by tests and the demo); else on Windows the roaming
// application data folder the system names (FOLDERID_RoamingAppData), on
// Linux $XDG_CONFIG_HOME or ~/.config. Empty when none can be named. The
// folder is not created here.
//
// On Windows the folder is read as UTF-16 and kept so: a profile folder named
// "Иван" would not survive the narrow environment (the ANSI code page).
std::filesystem::path user_data_dir();

// An environment variable as UTF-8 text (on Windows read as UTF-16, never
// through the ANSI code page); nullopt when unset.
std::optional<std::string> environment_text(const char* name);

// A path from UTF-8 text (std::filesystem::path would read narrow text in
// the C locale on Windows).
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace kavri
