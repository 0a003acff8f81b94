#pragma once

#include <filesystem>

namespace kavri {

// The per-user data folder "KAVRIVPN": under %APPDATA% on Windows; on Linux
// under $APPDATA when set (the client's own convention, used by tests and the
// demo), else $XDG_CONFIG_HOME or ~/.config. Empty when none can be named.
// The folder is not created here.
std::filesystem::path user_data_dir();

}  // namespace kavri
