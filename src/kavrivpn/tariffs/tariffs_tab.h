#pragma once
// The plans tab ("Тарифы"): three plan cards side by side, each with a buy
// button that asks the service for a payment link for the signed-in user.

#include "kavrivpn/kit/tab_header.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class APIManager;

namespace kavri::account {
class AccountSession;
}
namespace kavri::shell {
class UrlOpener;
}

namespace kavri::tariffs {

class PaymentFlow;
class PlanCard;

class TariffsTab : public QWidget {
    Q_OBJECT
public:
    // The buy buttons read who is signed in from `session` and send through
    // `api`; payment links open through `urls`. The cards are built once and
    // never depend on the user record.
    TariffsTab(const account::AccountSession& session, APIManager& api, std::shared_ptr<shell::UrlOpener> urls,
               QWidget* parent = nullptr);

    const TabHeader& header() const { return header_; }
    // Left to right: 1, 3 and 6 months.
    const std::vector<PlanCard*>& cards() const { return cards_; }
    PaymentFlow& payment() const { return *payment_; }

    PlanCard* create_premium_tariff_card(const QString& duration_text, int monthly_price, int days, bool popular,
                                         int amount);
    // The buy button of `card`: checks the account, then asks for a link.
    void handle_buy_tariff(PlanCard& card);

signals:
    // An error dialog is due; returns once it has been closed.
    void error_raised(const QString& message);

private:
    const account::AccountSession& session_;
    PaymentFlow* payment_ = nullptr;
    TabHeader header_;
    std::vector<PlanCard*> cards_;
};

}  // namespace kavri::tariffs
