// GNOME's proxy settings are read and written through GIO, in the desktop
// module: the settings object made here loads it at its first read or
// write, so the engine holds one from its start without mapping GIO until
// a proxy is switched or restored.
#include "platform/internet_settings.h"

#include "platform/linux/desktop_module.h"
#include "platform/platform_error.h"

#include <exception>
#include <mutex>

namespace kavri::platform {
namespace {

class SettingsInDesktopModule final : public InternetSettings {
public:
    explicit SettingsInDesktopModule(std::string schema_id) : schema_id_(std::move(schema_id)) {}

    std::unique_ptr<InternetSettingsKey> open_for_write() override { return settings().open_for_write(); }
    ProxyValues read() override { return settings().read(); }
    ProxySnapshot snapshot() override { return settings().snapshot(); }
    // Loads the module and opens GNOME's settings (GIO's type system, the
    // settings backend and its schemas): several milliseconds a first switch
    // would otherwise spend.
    void prepare() override {
        try {
            settings().prepare();
        } catch (const std::exception&) {
        }
    }

private:
    // Throws PlatformError when the module can't be loaded.
    InternetSettings& settings() {
        // Loaded before the lock is taken, never under it: loading maps
        // GIO, whose start takes GObject's type lock, and GIO calls take
        // that lock again later; with ours around the load the two locks
        // would be taken in both orders. The module loads once, whichever
        // thread comes first, and the lock only guards the one object.
        std::string problem;
        const desktop::Module* module = desktop::loaded_module(problem);
        if (!module) throw PlatformError("GNOME's proxy settings can't be opened: " + problem);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!settings_) settings_ = module->gnome_proxy_settings(schema_id_);
        return *settings_;
    }

    const std::string schema_id_;
    std::mutex mutex_;
    std::shared_ptr<InternetSettings> settings_;
};

}  // namespace

std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id) {
    return std::make_shared<SettingsInDesktopModule>(schema_id);
}

std::shared_ptr<InternetSettings> system_internet_settings() {
    return gnome_proxy_settings(desktop::kGnomeProxySchema);
}

}  // namespace kavri::platform
