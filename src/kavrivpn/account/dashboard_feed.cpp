/*
 * Holds the latest card contents until a page takes over, then forwards updates to that page.
 */
#include "kavrivpn/account/dashboard_feed.h"

#include "kavrivpn/account/dashboard_tab.h"

#include <utility>

namespace kavri::account {

DashboardFeed::DashboardFeed(const AccountSession& session, QString version, QObject* parent)
    : QObject(parent),
      session_(session),
      version_(std::move(version)),
      // Nobody is signed in yet: the cards show the defaults.
      content_(read_dashboard_content(Json::object(), version_)) {}

void DashboardFeed::update_cards() {
    // The page emits cards_refreshed itself and hand_over_to relays it, so emitting here as well
    // would announce one update twice. If the page is destroyed, the QPointer becomes null and the
    // feed reads records again.
    if (page_) {
        page_->update_cards();
        return;
    }
    try {
        std::optional<DashboardContent> content = content_to_rebuild(session_, version_);
        if (!content) return;
        content_ = std::move(*content);
    } catch (...) {
        emit cards_refreshed();
        throw;
    }
    emit cards_refreshed();
}

void DashboardFeed::hand_over_to(DashboardTab& page) {
    page_ = &page;
    connect(&page, &DashboardTab::cards_refreshed, this, &DashboardFeed::cards_refreshed);
}

}  // namespace kavri::account
