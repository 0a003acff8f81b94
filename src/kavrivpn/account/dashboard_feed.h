#pragma once
// The dashboard's cards for a dashboard page that may not be built yet. The
// record is read when it arrives, as the page would read it (its line, its
// failures, the header refresh after it); the page, built later, starts
// from the latest reading. Once the page exists it does the rebuilding.

#include "kavrivpn/account/dashboard_items.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace kavri::account {

class AccountSession;
class DashboardTab;

class DashboardFeed : public QObject {
    Q_OBJECT
public:
    DashboardFeed(const AccountSession& session, QString version, QObject* parent = nullptr);

    // DashboardTab::update_cards, by the page once it is built, in its
    // place before: nothing while signed out, otherwise the latest record
    // is read (a record that can't be read leaves the previous reading and
    // the failure propagates); `cards_refreshed` either way.
    void update_cards();
    // What the cards show now.
    const DashboardContent& content() const { return content_; }
    // From now on `page` rebuilds; its cards_refreshed comes through here.
    void hand_over_to(DashboardTab& page);

signals:
    void cards_refreshed();

private:
    const AccountSession& session_;
    QString version_;
    DashboardContent content_;
    QPointer<DashboardTab> page_;
};

}  // namespace kavri::account
