#include "backend/xray_backend.h"

#include "analytics/analytics.h"
#include "backend/backend_state.h"
#include "backend/core_watch.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "platform/child_process.h"
#include "platform/internet_settings.h"
#include "platform/privileges.h"
#include "platform/process_table.h"

#include <ctime>

namespace kavri {

#ifdef _WIN32
// A const at namespace scope is private to its source file by default; the extern declarations in
// the included header are what let other files link to these.
const char* const OS_SYS = "win";
const char* const XRAY_PATH = "../../core/win/xray.exe";
const char* const SINGBOX_PROBE_PATH = "./core/sing-box.exe";
#else
const char* const OS_SYS = "linux";
const char* const XRAY_PATH = "../../core/linux/xray";
const char* const SINGBOX_PROBE_PATH = "./core/sing-box";
#endif
const char* const PROXY_IP = "127.0.0.1";
const int PROXY_PORT = 8080;
const char* const API = "127.0.0.1:10085";

EngineFacilities EngineFacilities::system_defaults() {
    EngineFacilities f;
    f.internet_settings = platform::system_internet_settings();
    f.process_table = platform::system_process_table();
    f.privileges = platform::system_privileges();
    std::error_code ec;
#ifdef _WIN32
    const char* guard_name = "kavrivpn-guard.exe";
#else
    const char* guard_name = "kavrivpn-guard";
#endif
    const auto guard = path_from_utf8(platform::own_executable_path()).parent_path() / guard_name;
    if (std::filesystem::is_regular_file(guard, ec)) f.guard_program = guard;
    const auto data = user_data_dir();
    if (!data.empty()) {
        f.proxy_record = data / "system_proxy.json";
        f.instance_lock = data / "instance.lock";
    }
    return f;
}

std::string local_clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both variants fill the caller's
    // own struct, which matters because reader threads log at the same time; plain localtime may
    // share one buffer.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Cuts by characters, not bytes, so a sequence is never split. A malformed byte becomes U+FFFD and
// counts as one character: "a", 0xFF, "b" with a limit of 2 gives "a" and U+FFFD.
std::string utf8_prefix(const std::string& text, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    size_t i = 0;
    while (i < text.size() && chars < max_chars) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 matches no case and gets 0.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values above U+10FFFF are malformed too.
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (len == 2) ok = b >= 0xC2;
            // The second byte settles these cases: E0 A0 starts at U+0800, the first value needing
            // three bytes, and ED A0 would start the surrogates at U+D800.
            if (len == 3) ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
            if (len == 4) ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90) && b <= 0xF4;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still found. A cut-off E2 82 at the end therefore gives two marks.
            ++i;
        }
        ++chars;
    }
    return out;
}

void LogRelay::log(const std::string& message) {
    const std::string line = "[" + local_clock_text() + "] " + message;
    // Held while the callback runs, so set_callback can't return on another thread until a call in
    // progress has ended. The mutex is recursive so that a callback may itself log on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (callback_) {
        try {
            callback_(line);
            return;
        } catch (...) {
            // A failing callback must not take a reader thread or an engine
            // operation down with it; the line still reaches standard output.
        }
    }
    write_line(line);
}

void LogRelay::set_callback(XrayBackend::LogCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callback_ = std::move(callback);
}

XrayBackend::XrayBackend(EngineFacilities facilities) : impl_(std::make_unique<Impl>()) {
    EngineFacilities defaults;
    if (!facilities.internet_settings || !facilities.process_table || !facilities.privileges)
        defaults = EngineFacilities::system_defaults();
    if (!facilities.internet_settings) facilities.internet_settings = defaults.internet_settings;
    if (!facilities.process_table) facilities.process_table = defaults.process_table;
    if (!facilities.privileges) facilities.privileges = defaults.privileges;
    impl_->facilities = std::move(facilities);
    impl_->exit_relay = std::make_shared<CoreExitRelay>();
    impl_->guarding = std::make_unique<ProxyGuarding>(
        impl_->facilities.guard_program, impl_->facilities.proxy_record, impl_->facilities.instance_lock,
        [relay = impl_->relay](const std::string& line) { relay->log(line); });
    impl_->os_sys = OS_SYS;
    impl_->xray_path = impl_->facilities.core_path.empty() ? std::string(XRAY_PATH) : impl_->facilities.core_path;
    analytics::record_event("backend_initialized", {{"os_sys", impl_->os_sys}, {"xray_path", impl_->xray_path}});
}

std::optional<int> XrayBackend::current_http_port() const { return impl_->http_port; }
std::optional<int> XrayBackend::current_socks_port() const { return impl_->socks_port; }
const std::string& XrayBackend::xray_path() const { return impl_->xray_path; }
bool XrayBackend::close_event() const { return impl_->close_event; }

XrayBackend::~XrayBackend() {
    impl_->relay->set_callback(nullptr);
    // The exit relay is shared and can outlive the engine, so its callback is emptied here rather
    // than left to go with impl_.
    impl_->exit_relay->set_callback(nullptr);
}

void XrayBackend::log(const std::string& message) { impl_->relay->log(message); }

void XrayBackend::set_log_callback(LogCallback callback) { impl_->relay->set_callback(std::move(callback)); }

void XrayBackend::set_core_exit_callback(CoreExitCallback callback) {
    impl_->exit_relay->set_callback(std::move(callback));
}

bool XrayBackend::is_current_core(const CoreExit& exit) const {
    const auto& watch = impl_->core_watch;
    // An exit of generation 3 that is handled after start 4 fails the comparison; one followed by
    // an intended end of the same core fails on exit_expected. Without a watch the answer is
    // false.
    return watch && watch->generation() == exit.generation && !watch->exit_expected();
}

std::string serialise_config(const Json& config) { return to_text(config, NonAscii::Raw); }

}  // namespace kavri
