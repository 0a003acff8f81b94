// The connection controller: selection, connect, disconnect, reconnect, the
// mode, and the connected-time counter.
#include "kavrivpn/vpn_client.h"

#include "analytics/analytics.h"
#include "backend/xray_backend.h"
#include "common/diagnostics.h"
#include "common/masking.h"
#include "catalogue/country_names.h"
#include "platform/privileges.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include <cstdio>
#include <exception>

using kavri::Json;
using kavri::analytics::record_event;
using kavri::analytics::record_failure;

namespace {

// A member of a server record as text; non-text values in their text form,
// absent (or null) members as nothing.
std::optional<std::string> member_text(const Json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return kavri::to_text(*it, kavri::NonAscii::Raw);
}

std::optional<std::string> subscription_link_of(const Json& user_data) {
    return member_text(user_data, "subscription_link");
}

// The configuration as it may be printed: the VLESS user id is the user's
// credential.
Json printable_config(const Json& config) {
    Json copy = kavri::mask_secret_fields(config);
    if (copy.contains("outbounds") && copy["outbounds"].is_array()) {
        for (auto& outbound : copy["outbounds"]) {
            if (!outbound.is_object() || !outbound.contains("settings")) continue;
            auto& settings = outbound["settings"];
            if (!settings.is_object() || !settings.contains("vnext") || !settings["vnext"].is_array()) continue;
            for (auto& server : settings["vnext"]) {
                if (!server.is_object() || !server.contains("users") || !server["users"].is_array()) continue;
                for (auto& user : server["users"]) {
                    if (user.is_object() && user.contains("id")) user["id"] = std::string(kavri::kMask);
                }
            }
        }
    }
    return copy;
}

// The label shows the country only; a code in any letter case.
QString country_label_of(const Json& server) {
    if (!server.is_object()) return {};
    const auto it = server.find("country");
    if (it == server.end() || !it->is_string()) return {};
    const QString code = QString::fromStdString(it->get<std::string>()).toUpper();
    return QString::fromStdString(kavri::catalogue::country_display_name(code.toStdString()));
}

QString clock_text(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return QString::fromLatin1(text);
}

}  // namespace

bool VPNClient::check_admin_rights() {
    try {
        auto privileges = collaborators_.engine.privileges;
        if (!privileges) privileges = kavri::platform::system_privileges();
        const bool admin = privileges->is_admin();
#ifndef _WIN32
        record_event("admin_rights_checked", {{"has_admin", admin}, {"platform", "linux/mac"}});
#endif
        return admin;
    } catch (const std::exception& e) {
        record_failure(e);
        return false;
    }
}

void VPNClient::kill_existing_xray_processes() { backend->kill_existing_xray_processes(); }

void VPNClient::toggle_connection() {
    try {
        if (!is_connected) {
            start_vpn();
        } else {
            stop_vpn();
        }
    } catch (const std::exception& e) {
        kavri::write_line(std::string("Error toggling connection: ") + e.what());
        record_failure(e);
    }
}

void VPNClient::start_vpn() {
    if (!selected_server) {
        show_error_message(QStringLiteral("Пожалуйста, сначала выберите сервер"));
        record_event("vpn_start_no_server");
        return;
    }
    try {
        kill_existing_xray_processes();

        const auto link = subscription_link_of(session_.user_data());
        const auto config = backend->generate_xray_config_from_server(selected_server, link);
        kavri::write_line("Generated Xray config: " +
                          (config ? kavri::to_text(printable_config(*config), kavri::NonAscii::Raw) : std::string("None")));
        if (!config) {
            show_error_message(QStringLiteral("Не удалось сгенерировать конфигурацию VPN"));
            record_event("vpn_config_generation_failed");
            return;
        }

        const std::string result = backend->run(*config, current_mode.toStdString());
        if (result.find("started") != std::string::npos) {
            is_connected = true;
            update_circular_button_style();
            if (connection_timer) connection_timer->start(1000);
            record_event("vpn_started",
                         {{"server_name", member_text(*selected_server, "name").value_or("unknown")},
                          {"country", member_text(*selected_server, "country").value_or("unknown")},
                          {"mode", current_mode.toStdString()},
                          {"has_subscription_link", link.has_value() && !link->empty()}});
        } else {
            show_error_message(QStringLiteral("Не удалось запустить VPN: ") + QString::fromStdString(result));
            record_event("vpn_start_failed", {{"error", result}});
        }
    } catch (const std::exception& e) {
        show_error_message(QStringLiteral("Ошибка запуска VPN: ") + QString::fromUtf8(e.what()));
        record_failure(e);
    }
}

void VPNClient::stop_vpn() {
    try {
        kill_existing_xray_processes();
        backend->disable_system_proxy();
        is_connected = false;
        update_circular_button_style();
        if (connection_timer) connection_timer->stop();
        record_event("vpn_stopped", {{"connection_time", connection_time}});
    } catch (const std::exception& e) {
        show_error_message(QStringLiteral("Ошибка остановки VPN: ") + QString::fromUtf8(e.what()));
        record_failure(e);
    }
}

void VPNClient::select_server(const Json& server) {
    selected_server = server;
    if (current_server_label) current_server_label->setText(country_label_of(server));
    selected_server_ip = QString::fromStdString(member_text(server, "ip_address").value_or(""));
    const std::string name = member_text(server, "name").value_or("unknown");
    kavri::write_line("Selected server: " + name + " - IP: " + selected_server_ip.toStdString());
    record_event("server_selected_ui", {{"server_name", name},
                                        {"country", member_text(server, "country").value_or("unknown")},
                                        {"has_ip", !selected_server_ip.isEmpty()}});
    if (is_connected) {
        // Down, then up again with the new record; a failed connect leaves
        // the user disconnected with its dialog.
        toggle_connection();
        toggle_connection();
    }
}

void VPNClient::setup_timers() {
    connection_timer = new QTimer(this);
    connection_timer->setObjectName(QStringLiteral("connection_timer"));
    connect(connection_timer, &QTimer::timeout, this, [this] { update_connection_time(); });
}

void VPNClient::update_connection_time() {
    ++connection_time;
    if (connection_time_label) connection_time_label->setText(clock_text(connection_time));
}

void VPNClient::toggle_tun_mode(int state) {
    try {
        if (state == Qt::Checked) {
            if (!has_admin_rights) {
                {
                    const QSignalBlocker blocker(tun_mode_check);
                    tun_mode_check->setChecked(false);
                }
                show_warning_message(QStringLiteral(
                    "Для использования TUN режима требуются права администратора. "
                    "Пожалуйста, запустите приложение от имени администратора."));
                record_event("tun_mode_admin_required");
                return;
            }
            current_mode = QStringLiteral("tun");
            kavri::write_line("1 " + current_mode.toStdString());
            record_event("tun_mode_enabled", {{"has_admin", has_admin_rights}});
        } else {
            current_mode = QStringLiteral("proxy");
            kavri::write_line("2 " + current_mode.toStdString());
            record_event("tun_mode_disabled");
        }
    } catch (const std::exception& e) {
        record_failure(e);
    }
}

void VPNClient::handle_adblock_toggle(int state) {
    record_event("adblock_toggled", {{"enabled", state == Qt::Checked}});
}

void VPNClient::handle_block_domains_toggle(int state) {
    record_event("block_domains_toggled", {{"enabled", state == Qt::Checked}});
}

void VPNClient::handle_backend_log(const std::string& line) { kavri::write_line("Backend: " + line); }
