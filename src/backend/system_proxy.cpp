// The per-user system proxy, pointed at the core's HTTP inbound, and the
// user's own settings put back when it is switched off.
#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/failure_guard.h"
#include "backend/port_ranges.h"
#include "backend/xray_backend.h"
#include "platform/internet_settings.h"

#include <stdexcept>

namespace kavri {
namespace {

// Runs one switch; any failure is recorded, logged under `log_prefix` and
// reported as `error_event`, and never leaves the switch.
template <typename Switch, typename Log>
bool switch_proxy(Switch do_switch, Log log, const char* log_prefix, const char* error_event) {
    std::string failure;
    if (backend_detail::attempt(do_switch, failure)) return true;
    // Building the line and handing it on can throw too, so the report has a guard of its own; the
    // result is false whatever happens inside it.
    backend_detail::guarded([&] {
        log(log_prefix + failure);
        analytics::record_event(error_event, {{"error", failure}});
    });
    return false;
}

}  // namespace

void XrayBackend::prepare_system_proxy() {
    // A std::thread stays joinable after its function has ended, until someone joins it, so this
    // test also makes the preparation happen once. Assigning over a joinable thread would call
    // std::terminate.
    if (impl_->proxy_preparation.joinable() || !impl_->facilities.internet_settings) return;
    // The settings object is shared, so it outlives the thread whatever
    // happens to the engine's own reference.
    impl_->proxy_preparation = std::thread([settings = impl_->facilities.internet_settings] { settings->prepare(); });
}

bool XrayBackend::set_system_proxy(const std::string& proxy_ip, int /*proxy_port*/) {
    // The port always comes from the latest configuration build.
    return switch_proxy(
        [&] {
            if (!impl_->http_port) throw std::logic_error("no HTTP port has been chosen yet");
            platform::InternetSettings& settings = *impl_->facilities.internet_settings;
            const std::string value = proxy_ip + ":" + std::to_string(*impl_->http_port);
            // What the user had, unless it is this engine's own switch still
            // on (a reconnect), or one an earlier run of ours left on.
            platform::ProxySnapshot before;
            if (impl_->switched_on) {
                before = impl_->switched_on->before;
            } else {
                const platform::ProxyValues now = settings.read();
                if (!(now.enabled && names_one_of_our_ports(now.server))) before = settings.snapshot();
            }
            impl_->guarding->before_switch_on(impl_->xray_process, value, before);
            impl_->switched_on = Impl::SwitchedOn{value, before};
            {
                auto key = settings.open_for_write();
                key->set_proxy_server(proxy_ip, *impl_->http_port);
                key->set_proxy_enable(true);
                key->commit();
            }
            log("System proxy set to " + value);
            analytics::record_event("system_proxy_set",
                                    {{"proxy_ip", proxy_ip}, {"proxy_port", *impl_->http_port}, {"proxy_value", value}});
        },
        [this](const std::string& line) { log(line); }, "Error setting system proxy: ", "system_proxy_set_error");
}

bool XrayBackend::disable_system_proxy() {
    // Nothing of this engine's is on: the settings are the user's, left alone.
    if (!impl_->switched_on) return true;
    return switch_proxy(
        [&] {
            const Impl::SwitchedOn on = *impl_->switched_on;
            const bool undone = platform::restore_if_still(*impl_->facilities.internet_settings, on.server, on.before);
            impl_->switched_on.reset();
            impl_->guarding->after_switch_off();
            if (undone) {
                log("System proxy disabled");
                analytics::record_event("system_proxy_disabled");
            } else {
                log("System proxy was changed since it was set to " + on.server + ": left as it is");
                analytics::record_event("system_proxy_left_changed", {{"proxy_value", on.server}});
            }
        },
        [this](const std::string& line) { log(line); }, "Error disabling system proxy: ", "system_proxy_disable_error");
}

void XrayBackend::restore_stale_proxy() {
    ProxyRecord* record = impl_->guarding->record();
    if (!record) return;
    std::string failure;
    backend_detail::attempt(
        [&] {
            // The settings are passed in so the record can compare itself with what the proxy
            // names now. Outcomes other than Restored pass without a log line.
            const auto result = record->restore_left_on(*impl_->facilities.internet_settings);
            if (result.outcome == ProxyRecord::Outcome::Restored) {
                log("Restored the system proxy left on by an earlier run");
                analytics::record_event("stale_proxy_restored", {{"proxy_value", result.server}});
            }
        },
        failure);
    // The result of attempt is not used: the failure text, still empty after a success, decides
    // whether there is an error to log.
    if (!failure.empty()) backend_detail::guarded([&] { log("Error restoring the system proxy: " + failure); });
}

long XrayBackend::guard_pid() const { return impl_->guarding->guard_pid(); }

}  // namespace kavri
