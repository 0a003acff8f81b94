#pragma once
// The per-user system proxy: on Windows the two values of the user's Internet
// settings key, on Linux GNOME's proxy settings. Opening fails (PlatformError)
// when the settings don't exist; they are never created.

#include <memory>
#include <string>

namespace kavri::platform {

// The settings, open for writing; closed when destroyed.
class InternetSettingsKey {
public:
    virtual ~InternetSettingsKey() = default;
    // "ProxyEnable": 1 / 0 (GNOME: mode "manual" / "none").
    virtual void set_proxy_enable(bool enabled) = 0;
    // "ProxyServer": "host:port" (GNOME: http and https host and port).
    // A port outside 0 to 65535 is refused (PlatformError).
    virtual void set_proxy_server(const std::string& host, int port) = 0;
};

// What the settings name right now.
struct ProxyValues {
    bool enabled = false;  // "ProxyEnable" 1 (GNOME: mode "manual")
    std::string server;    // "ProxyServer" (GNOME: the http host and port), empty when unset
};

class InternetSettings {
public:
    virtual ~InternetSettings() = default;
    virtual std::unique_ptr<InternetSettingsKey> open_for_write() = 0;
    // Throws PlatformError when the settings can't be opened for reading.
    virtual ProxyValues read() = 0;
    // Gets what the first read or write needs ready, so that one doesn't
    // wait for it; safe on any thread, at any time. A failure here is left
    // to the read or write that meets it again.
    virtual void prepare() {}
};

// Switches the proxy off only while it still names `server` (and is on):
// a value the user or another program set meanwhile is left alone. True
// when it switched the proxy off. Throws PlatformError.
bool disable_if_still(InternetSettings& settings, const std::string& server);

// The real per-user settings of this OS.
std::shared_ptr<InternetSettings> system_internet_settings();

#ifndef _WIN32
// GNOME's settings under another schema id; a schema that isn't installed is
// the "can't be opened" failure.
std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id);
#endif

}  // namespace kavri::platform
