// The payment endpoint and the page that plays the payment provider: opening
// the payment link and confirming there activates the subscription.

#include "accounts.h"
#include "dev_service.h"
#include "routes.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>

namespace kavri::devservice {
namespace {

// What an amount buys: the length in days and the subscription type, both handed to
// activate_subscription.
struct Plan {
    int days;
    const char* type;
};

// The amounts the client's plans send.
const std::map<int, Plan>& plans() {
    // Built once on first use and only read afterwards, so handlers can share it without a lock.
    // An amount of 750, for example, buys 90 days.
    static const std::map<int, Plan> p = {{300, {30, "premium"}}, {750, {90, "premium"}}, {1200, {180, "premium"}}};
    return p;
}

struct Transaction {
    std::string unique_id;
    int amount = 0;
    bool paid = false;
};

// State shared by the three routes. The mutex guards transactions; next is atomic, so ids are
// drawn without the lock.
struct Ledger {
    std::mutex mutex;
    std::map<std::string, Transaction> transactions;
    std::atomic<int> next{1};
};

// Accepts digits only, so "-5", "+5" and " 5" fail and leave out untouched. Nine digits give at
// most 999999999, which fits an int, so std::stoi can't throw.
bool parse_int(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    out = std::stoi(s);
    return true;
}

}  // namespace

void mount_payment(httplib::Server& server, DevService& service) {
    // Each handler holds a copy of this pointer, so the ledger lives as long as the handlers do.
    // The service is captured by reference and must outlive them.
    auto ledger = std::make_shared<Ledger>();

    on_get(server, service, "/api/platega/create-payment/", [&service, ledger](const httplib::Request& req, httplib::Response& res) {
        const auto account = authenticate(req, res, service);
        // The 401 reply has already been written by authenticate.
        if (!account) return;
        int amount = 0;
        const std::string userid = req.get_param_value("userid");
        if (userid != account->unique_id) {
            send_json(res, 400, Json{{"success", false}, {"error", "Неверный пользователь"}});
            return;
        }
        // Only amounts with a plan get into the ledger, which the lookup at confirmation relies
        // on.
        if (!parse_int(req.get_param_value("amount"), amount) || !plans().count(amount)) {
            send_json(res, 400, Json{{"success", false}, {"error", "Неверная сумма"}});
            return;
        }
        if (req.get_param_value("method") != "2") {
            send_json(res, 400, Json{{"success", false}, {"error", "Неверный способ оплаты"}});
            return;
        }
        // Numbering starts at txn-1 for each mount, and the form fits the pattern of the /pay/
        // routes.
        const std::string id = "txn-" + std::to_string(ledger->next++);
        {
            std::lock_guard<std::mutex> lock(ledger->mutex);
            ledger->transactions[id] = Transaction{userid, amount, false};
        }
        Json reply = Json::object();
        reply["success"] = true;
        reply["payment_link"] = service.base_url() + "/pay/" + id;
        reply["transaction_id"] = id;
        send_json(res, 200, reply);
    });

    // Asks for no token, since a browser opens the link. The pattern limits the id to letters,
    // digits and hyphens, so it goes into the form unescaped.
    on_get(server, service, R"(/pay/([A-Za-z0-9-]+))", [ledger](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        std::lock_guard<std::mutex> lock(ledger->mutex);
        auto it = ledger->transactions.find(id);
        if (it == ledger->transactions.end()) {
            send_html(res, 404, "Платёж не найден", "<h1>Платёж не найден</h1>");
            return;
        }
        send_html(res, 200, "Оплата",
                  "<h1>Оплата подписки KAVRI VPN</h1>\n<p>Сумма: " + std::to_string(it->second.amount) +
                      " ₽</p>\n<form method=\"post\" action=\"/pay/" + id +
                      "\"><button type=\"submit\">Оплатить</button></form>");
    });

    on_post(server, service, R"(/pay/([A-Za-z0-9-]+))", [&service, ledger](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        Transaction t;
        {
            std::lock_guard<std::mutex> lock(ledger->mutex);
            auto it = ledger->transactions.find(id);
            if (it == ledger->transactions.end()) {
                send_html(res, 404, "Платёж не найден", "<h1>Платёж не найден</h1>");
                return;
            }
            if (it->second.paid) {
                send_html(res, 409, "Оплата", "<h1>Платёж уже проведён</h1>");
                return;
            }
            // Tested and set under one lock, so of two simultaneous confirmations one gets the 409
            // and the subscription is activated once. The copy lets activation run after the lock
            // is released.
            it->second.paid = true;
            t = it->second;
        }
        // Can't throw: the amount was checked against the same table when the transaction was
        // created.
        const Plan plan = plans().at(t.amount);
        service.accounts().activate_subscription(t.unique_id, plan.days, plan.type);
        send_html(res, 200, "Оплата", "<h1>Оплата прошла успешно</h1>\n<p>Подписка активирована.</p>");
    });
}

}  // namespace kavri::devservice
