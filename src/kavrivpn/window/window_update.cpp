// The window's side of the version check: it owns the check and the screen,
// wires one to the other, and puts the screen's page in place of its tabs.
#include "kavrivpn/window/vpn_client.h"

#include "kavrivpn/api/api_manager.h"
#include "kavrivpn/update/update_check.h"
#include "kavrivpn/update/update_screen.h"

#include <QTabWidget>
#include <QTimer>

void VPNClient::check_for_updates() { update_check_->check_for_updates(); }

void VPNClient::setup_update_check() {
    const auto& timing = collaborators_.update_timing;
    update_check_ = new kavri::update::UpdateCheck(api_manager_->base_url, current_version_, timing.query_timeout, this);
    update_check_->setObjectName(QStringLiteral("update_check"));

    using kavri::update::UpdateScreen;
    update_screen_ = new UpdateScreen(session_, collaborators_.url_opener, api_manager_->base_url, current_version_, this);
    update_screen_->setObjectName(QStringLiteral("update_screen"));
    connect(update_screen_, &UpdateScreen::page_ready, this, [this](QWidget* page) {
        for (int i = 0; i < tabs_->count(); ++i) tabs_->setTabVisible(i, false);
        const int index = tabs_->addTab(page, UpdateScreen::TAB_TITLE);
        tabs_->setCurrentIndex(index);
        tabs_->setTabVisible(index, true);
    });
    connect(update_screen_, &UpdateScreen::page_done, this, [this](QWidget* page) {
        tabs_->removeTab(tabs_->indexOf(page));
    });
    connect(update_screen_, &UpdateScreen::continue_signed_in, this, [this] { apply_signed_in_layout(ConnectionTab); });
    connect(update_screen_, &UpdateScreen::continue_as_guest, this, [this] { apply_guest_layout(SignupTab); });
    connect(update_screen_, &UpdateScreen::info_raised, this, &VPNClient::show_info_message);
    connect(update_screen_, &UpdateScreen::error_raised, this, &VPNClient::show_error_message);

    connect(update_check_, &kavri::update::UpdateCheck::update_required, update_screen_,
            &kavri::update::UpdateScreen::show_update_required_interface);
    // Precise: a coarse timer may fire up to 5 % before its time, and the
    // check must not start before the delay is over.
    if (timing.start_delay)
        QTimer::singleShot(*timing.start_delay, Qt::PreciseTimer, this, [this] { check_for_updates(); });
}
