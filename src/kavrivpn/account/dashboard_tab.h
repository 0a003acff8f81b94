#pragma once
// The account dashboard (tab "KavriVpn"): the account card, the notice card
// and the subscription card side by side, rebuilt from the user record each
// time the account information changes while someone is signed in.

#include "common/json.h"
#include "kavrivpn/account/dashboard_items.h"
#include "account/support_links.h"
#include "kavrivpn/kit/tab_header.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class GlassCard;
class QHBoxLayout;
class QVBoxLayout;

namespace kavri {
struct Settings;
namespace shell {
class UrlOpener;
}
}  // namespace kavri

namespace kavri::account {

class AccountSession;

// The reading every rebuild starts with: nothing while signed out; otherwise
// the line that announces it and what the cards will show, read from the
// session's user record (throws as read_dashboard_content does).
std::optional<DashboardContent> content_to_rebuild(const AccountSession& session, const QString& version);

class DashboardTab : public QWidget {
    Q_OBJECT
public:
    enum class CardKind { Account, SubscriptionWarning, Subscription };

    // The cards show `session`'s user record; the support addresses come
    // from `settings`; `version` is the application's version shown on the
    // account card. The cards start from an empty user record.
    DashboardTab(const AccountSession& session, std::shared_ptr<shell::UrlOpener> urls, const Settings& settings,
                 QString version, QWidget* parent = nullptr);
    // Starts from `shown` instead: a page built after records arrived shows
    // the cards of the latest one it would have been rebuilt from.
    DashboardTab(const AccountSession& session, std::shared_ptr<shell::UrlOpener> urls, const Settings& settings,
                 QString version, const DashboardContent& shown, QWidget* parent = nullptr);

    const TabHeader& header() const { return header_; }

    // Rebuilds the three cards from the session's user record; does nothing
    // while signed out. The new cards replace the old ones only when all
    // three were built: a record the cards can't be built from leaves the
    // previous cards in place and the failure propagates to the caller.
    // Either way `cards_refreshed` is emitted first.
    void update_cards();

    GlassCard* create_dashboard_card(const QString& title, CardKind kind, const CardItems& items,
                                     const SubscriptionState& state);

    GlassCard* account_card() const { return account_card_; }
    GlassCard* subscription_warning_card() const { return subscription_warning_card_; }
    GlassCard* subscription_card() const { return subscription_card_; }

public slots:
    void handle_manage_subscription();
    void handle_go_to_tariffs();

signals:
    // A card's button asks for the plans tab.
    void plans_requested();
    // A rebuild ran (whether or not it succeeded): the header texts are due.
    void cards_refreshed();

private:
    void rebuild(const DashboardContent& content);
    void add_support_buttons(QVBoxLayout* card_layout);
    // Opens a support link that passed its check; a refused one is only
    // reported in a line.
    void open_support_link(const SupportLink& link);

    const AccountSession& session_;
    std::shared_ptr<shell::UrlOpener> urls_;
    std::string telegram_setting_;
    std::string support_email_setting_;
    QString version_;

    TabHeader header_;
    QVBoxLayout* dashboard_layout_ = nullptr;
    QWidget* cards_container_ = nullptr;
    QHBoxLayout* cards_layout_ = nullptr;
    GlassCard* account_card_ = nullptr;
    GlassCard* subscription_warning_card_ = nullptr;
    GlassCard* subscription_card_ = nullptr;
};

}  // namespace kavri::account
