// The stand-in service's payment endpoint and page, as the program the demo
// runs: a link to its own payment page whose "Оплатить" starts or extends the
// user's subscription, and the control surface's faults for the payment query.

#include "common/json.h"

#include "support/devservice_program.h"

#include <gtest/gtest.h>

#include <regex>

using kavri::Json;

namespace {

// Signs up one user before each test and keeps what the payment calls need from the reply: the
// token header and the user's unique_id.
class DevServicePayment : public kavri::test::DevServiceProgram {
protected:
    DevServicePayment() : kavri::test::DevServiceProgram("kavri-devservice-payment") {}

    void SetUp() override {
        kavri::test::DevServiceProgram::SetUp();
        // A fatal failure in the base SetUp() returns from that function only, so it is looked for
        // here before `client` is used.
        if (HasFatalFailure()) return;
        auto signed_up = client->Post("/api/app/signup/", R"({"email": "buyer@kavrivpn.local", "password": "pw-123456"})",
                                      "application/json");
        ASSERT_TRUE(signed_up);
        ASSERT_EQ(signed_up->status, 200);
        const Json reply = Json::parse(signed_up->body);
        auth = {{"Authorization", "Token " + reply["token"].get<std::string>()}};
        user_id = reply["user"]["unique_id"].get<std::string>();
    }

    // The amount alone tells the service which plan is bought: in these tests 300 adds 30 days and
    // 750 adds 90.
    httplib::Result create_payment(int amount) {
        return client->Get("/api/platega/create-payment/?userid=" + user_id + "&amount=" + std::to_string(amount) +
                               "&method=2",
                           auth);
    }
    // Asks the service afresh on each call, so calls before and after a payment can be compared.
    Json subscription() { return Json::parse(client->Get("/api/user-info/", auth)->body)["subscription"]; }

    // Opens the payment page as a browser would and presses "Оплатить".
    void pay(const std::string& link) {
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
        auto page = client->Get(link.substr(prefix.size()));
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        std::smatch form;
        // The address to post to comes out of the form, not out of `link`, so the page has to name
        // an endpoint that really takes the payment.
        ASSERT_TRUE(std::regex_search(page->body, form,
                                      std::regex(R"re(<form method="post" action="([^"]+)"><button type="submit">Оплатить)re")))
            << page->body;
        auto paid = client->Post(form[1].str(), "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->status, 200);
    }

    httplib::Headers auth;
    std::string user_id;
};

TEST_F(DevServicePayment, PayingOnThePageStartsThenExtendsTheSubscription) {
    EXPECT_FALSE(subscription()["is_active"].get<bool>());

    auto first = create_payment(750);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const Json reply = Json::parse(first->body);
    EXPECT_TRUE(reply["success"].get<bool>());
    EXPECT_TRUE(reply["transaction_id"].is_string());
    pay(reply["payment_link"]);
    Json sub = subscription();
    EXPECT_TRUE(sub["is_active"].get<bool>());
    EXPECT_EQ(sub["days_left"], 90);

    pay(Json::parse(create_payment(300)->body)["payment_link"]);
    // The 30 days are added to the 90 still left; a subscription that started over would show 30.
    EXPECT_EQ(subscription()["days_left"], 120);

    // A link pays once.
    auto again = client->Post("/pay/" + reply["transaction_id"].get<std::string>(), "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    // The refused payment must leave the days alone: honouring the first link twice would add
    // another 90 and give 210.
    EXPECT_EQ(subscription()["days_left"], 120);
}

TEST_F(DevServicePayment, RefusesAnotherUsersIdOrAnUnknownAmount) {
    // The amount is one the service accepts, so the foreign id is the only ground for refusal.
    auto other = client->Get("/api/platega/create-payment/?userid=999999&amount=300&method=2", auth);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 400);
    // 299 is the monthly price drawn on the 30-day card; the amount billed for that plan is 300.
    auto amount = create_payment(299);
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->status, 400);
    EXPECT_FALSE(Json::parse(amount->body)["success"].get<bool>());
}

TEST_F(DevServicePayment, TheControlSurfaceSetsWhatThePaymentQueryAnswers) {
    // `control` is sent to the control surface, while `status` and `body` are what the payment
    // query must then give back. The body travels as a JSON string inside JSON, hence the escaped
    // quotes, and is compared as text, spaces included.
    struct Case {
        const char* control;
        int status;
        const char* body;
    } cases[] = {
        {R"({"status": 500, "body": "{\"error\": \"down\"}"})", 500, R"({"error": "down"})"},
        {R"({"status": 200, "body": "<html>oops</html>", "content_type": "text/html"})", 200, "<html>oops</html>"},
        {R"({"status": 200, "body": "{\"success\": false, \"error\": \"declined\"}"})", 200,
         R"({"success": false, "error": "declined"})"},
        {R"({"status": 200, "body": "{\"success\": true}"})", 200, R"({"success": true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        Json control = Json::parse(c.control);
        // The path is added here because it is the same for all the cases.
        control["path"] = "/api/platega/create-payment/";
        ASSERT_EQ(client->Post("/_control/fault", control.dump(), "application/json")->status, 200);
        auto answer = create_payment(300);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
    }

    // Nothing at all: the query is held unanswered until released.
    client->Post("/_control/fault", R"({"path": "/api/platega/create-payment/", "hang": true})", "application/json");
    // A second client with a read timeout of 0 s plus 300000 µs, or 0.3 s, makes the held query
    // fail quickly. `client` keeps its own timeouts and stays free to send the release.
    httplib::Client patient("127.0.0.1", port);
    patient.set_read_timeout(0, 300000);
    EXPECT_FALSE(patient.Get("/api/platega/create-payment/?userid=" + user_id + "&amount=300&method=2", auth));
    // Lets go of the query the service is still holding before the test ends.
    client->Post("/_control/release", "", "application/json");
}

}  // namespace
