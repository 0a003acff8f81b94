// The per-user system proxy, pointed at the core's HTTP inbound.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/xray_backend.h"
#include "platform/internet_settings.h"

#include <stdexcept>

namespace kavri {

bool XrayBackend::set_system_proxy(const std::string& proxy_ip, int /*proxy_port*/) {
    // The port always comes from the latest configuration build.
    std::string failure;
    try {
        if (!current_http_port) throw std::logic_error("no HTTP port has been chosen yet");
        const std::string value = proxy_ip + ":" + std::to_string(*current_http_port);
        {
            auto key = impl_->facilities.internet_settings->open_for_write();
            key->set_proxy_enable(true);
            key->set_proxy_server(value);
        }
        log("System proxy set to " + value);
        analytics::record_event("system_proxy_set",
                                {{"proxy_ip", proxy_ip}, {"proxy_port", *current_http_port}, {"proxy_value", value}});
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        try {
            analytics::record_failure(e);
        } catch (...) {
        }
    } catch (...) {
        failure = "unknown failure";
    }
    try {
        log("Error setting system proxy: " + failure);
        analytics::record_event("system_proxy_set_error", {{"error", failure}});
    } catch (...) {
    }
    return false;
}

bool XrayBackend::disable_system_proxy() {
    std::string failure;
    try {
        {
            auto key = impl_->facilities.internet_settings->open_for_write();
            key->set_proxy_enable(false);
        }
        log("System proxy disabled");
        analytics::record_event("system_proxy_disabled");
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        try {
            analytics::record_failure(e);
        } catch (...) {
        }
    } catch (...) {
        failure = "unknown failure";
    }
    try {
        log("Error disabling system proxy: " + failure);
        analytics::record_event("system_proxy_disable_error", {{"error", failure}});
    } catch (...) {
    }
    return false;
}

}  // namespace kavri
