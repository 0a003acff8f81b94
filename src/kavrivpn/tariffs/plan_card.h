#pragma once
// The three plans the plans tab sells, and the card that shows one of them
// and carries its figures to the buy button.

#include "kavrivpn/kit/styled_widgets.h"

#include <QString>

#include <array>

class QPushButton;

namespace kavri::tariffs {

struct Plan {
    const char* duration_text;  // "1 месяц"
    int monthly_price;          // the only price shown, per month
    int days;                   // reaches only the analytics events
    bool popular;               // changes only the card's style
    int amount;                 // what the payment request carries: fixed per plan
};

// Left to right, as the tab shows them.
inline constexpr std::array<Plan, 3> kPlans{{
    {"1 месяц", 299, 30, false, 300},
    {"3 месяца", 249, 90, true, 750},
    {"6 месяцев", 199, 180, false, 1200},
}};

inline constexpr int kPaymentMethod = 2;

class PlanCard : public GlassCard {
    Q_OBJECT
public:
    PlanCard(int backend_amount, int duration_days, QString duration_text, QWidget* parent = nullptr);

    int backend_amount() const { return backend_amount_; }
    int duration_days() const { return duration_days_; }
    const QString& duration_text() const { return duration_text_; }

    QPushButton* buy_button() const { return buy_button_; }
    void set_buy_button(QPushButton* button) { buy_button_ = button; }

private:
    int backend_amount_;
    int duration_days_;
    QString duration_text_;
    QPushButton* buy_button_ = nullptr;
};

}  // namespace kavri::tariffs
