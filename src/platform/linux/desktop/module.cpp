// The desktop module's entry: the program finds it with dlsym and asks it
// for everything else, so it is the one symbol the module exports.
#include "platform/linux/desktop/gnome_proxy_settings.h"
#include "platform/linux/desktop/token_protection.h"
#include "platform/linux/desktop_module.h"

namespace kavri::platform::desktop {
namespace {

class DesktopModule final : public Module {
public:
    ProtectedResult protect(const std::filesystem::path& key_folder, std::string_view plain) const override {
        return protect_token(key_folder, plain);
    }
    ProtectedResult unprotect(const std::filesystem::path& key_folder,
                              std::string_view protected_bytes) const override {
        return unprotect_token(key_folder, protected_bytes);
    }
    std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id) const override {
        return open_gnome_proxy_settings(schema_id);
    }
};

}  // namespace
}  // namespace kavri::platform::desktop

extern "C" __attribute__((visibility("default"))) const kavri::platform::desktop::Module*
kavrivpn_desktop_module_v1() {
    static const kavri::platform::desktop::DesktopModule module;
    return &module;
}
