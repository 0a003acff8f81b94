// The window's side of the version check: it owns the check and the screen
// and wires one to the other.
#include "kavrivpn/window/vpn_client.h"

#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/update/update_check.h"
#include "kavrivpn/update/update_screen.h"

#include <QTimer>

void VPNClient::check_for_updates() { update_check_->check_for_updates(); }

void VPNClient::setup_update_check() {
    const auto& timing = collaborators_.update_timing;
    update_check_ = new kavri::update::UpdateCheck(api_manager_->base_url, current_version_, timing.query_timeout, this);
    update_check_->setObjectName(QStringLiteral("update_check"));

    kavri::update::UpdateScreen::Host host;
    host.tabs = tabs_;
    host.is_logged_in = [this] { return session_.is_logged_in(); };
    host.show_signed_in_layout = [this] { apply_signed_in_layout(ConnectionTab); };
    host.show_guest_layout = [this] { apply_guest_layout(SignupTab); };
    host.show_info_message = [this](const QString& text) { show_info_message(text); };
    host.show_error_message = [this](const QString& text) { show_error_message(text); };
    host.url_opener = collaborators_.url_opener;
    host.base_url = api_manager_->base_url;
    host.current_version = current_version_;
    update_screen_ = new kavri::update::UpdateScreen(std::move(host), this);
    update_screen_->setObjectName(QStringLiteral("update_screen"));

    connect(update_check_, &kavri::update::UpdateCheck::update_required, update_screen_,
            &kavri::update::UpdateScreen::show_update_required_interface);
    // Precise: a coarse timer may fire up to 5 % before its time, and the
    // check must not start before the delay is over.
    if (timing.start_delay)
        QTimer::singleShot(*timing.start_delay, Qt::PreciseTimer, this, [this] { check_for_updates(); });
}
