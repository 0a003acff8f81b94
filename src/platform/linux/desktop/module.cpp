// The desktop module's entry: the program finds it with dlsym and asks it
// for everything else, so it is the one symbol the module exports.
#include "platform/linux/desktop/gnome_proxy_settings.h"
#include "platform/linux/desktop/secret_service_key.h"
#include "platform/linux/desktop_module.h"

namespace kavri::platform::desktop {
namespace {

class DesktopModule final : public Module {
public:
    std::shared_ptr<InternetSettings> gnome_proxy_settings(const std::string& schema_id) const override {
        return open_gnome_proxy_settings(schema_id);
    }
    const SecretKeys& secret_service() const override { return secret_service_keys(); }
};

}  // namespace
}  // namespace kavri::platform::desktop

extern "C" __attribute__((visibility("default"))) const kavri::platform::desktop::Module*
kavrivpn_desktop_module_v1() {
    static const kavri::platform::desktop::DesktopModule module;
    return &module;
}
