#pragma once
// The per-user system proxy: on Windows the values of the user's Internet
// settings key, on Linux GNOME's proxy settings. Opening fails (PlatformError)
// when the settings don't exist; they are never created.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {

// One value of the settings that switching the proxy on replaces, as it
// stood before: GNOME "mode", "http.host", "http.port", "https.host",
// "https.port", "ignore-hosts"; Windows "ProxyEnable", "ProxyServer",
// "ProxyOverride". A Windows value that wasn't there is Absent.
struct ProxySetting {
    enum class Kind { Absent, Text, Number, Texts };
    std::string name;
    Kind kind = Kind::Absent;
    std::string text;
    long long number = 0;
    std::vector<std::string> texts;

    bool operator==(const ProxySetting& o) const {
        return name == o.name && kind == o.kind && text == o.text && number == o.number && texts == o.texts;
    }
    bool operator!=(const ProxySetting& o) const { return !(*this == o); }
};
using ProxySnapshot = std::vector<ProxySetting>;

// The settings, open for writing. What is set takes effect at commit(), all
// at once where the settings allow it (GNOME: one write of the settings
// backend, so one replacement of the keyfile or one change sent to dconf);
// a key destroyed without commit() commits quietly.
class InternetSettingsKey {
public:
    virtual ~InternetSettingsKey() = default;
    // "ProxyEnable": 1 / 0 (GNOME: mode "manual" / "none").
    virtual void set_proxy_enable(bool enabled) = 0;
    // "ProxyServer": "host:port" (GNOME: http and https host and port).
    // A port outside 0 to 65535 is refused (PlatformError).
    virtual void set_proxy_server(const std::string& host, int port) = 0;
    // Every value of `before` as it was (an Absent one removed). A name or
    // kind these settings don't have is refused (PlatformError) before
    // anything is set.
    virtual void put_back(const ProxySnapshot& before) = 0;
    // Throws PlatformError when the settings refuse the changes.
    virtual void commit() = 0;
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
    // The values that switching the proxy on replaces, as they are now.
    // Throws PlatformError.
    virtual ProxySnapshot snapshot() = 0;
    // Gets what the first read or write needs ready, so that one doesn't
    // wait for it; safe on any thread, at any time. A failure here is left
    // to the read or write that meets it again.
    virtual void prepare() {}
};

// Undoes this program's switch only while the proxy is on and still names
// `server`: a value the user or another program set meanwhile is left
// alone. Puts `before` back, or, when it is empty (nothing was saved) or
// refused (a damaged record), switches the proxy off. True when it changed
// the settings. Throws PlatformError when they can't be read or written.
bool restore_if_still(InternetSettings& settings, const std::string& server, const ProxySnapshot& before);

// A snapshot as one line of printable ASCII and back, for the guard's
// channel and command line; nullopt for text that isn't one.
std::string snapshot_text(const ProxySnapshot& snapshot);
std::optional<ProxySnapshot> snapshot_from_text(std::string_view text);

// The real per-user settings of this OS.
std::shared_ptr<InternetSettings> system_internet_settings();

#ifndef _WIN32
// GNOME's settings under another schema id; a schema that isn't installed is
// the "can't be opened" failure.
std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id);
#endif

}  // namespace kavri::platform
