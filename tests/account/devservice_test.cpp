// The stand-in service as the demo and process-level tests use it: the real
// program on an ephemeral loopback port, driven over HTTP.

#include "common/json.h"

#include "support/devservice_program.h"

#include <gtest/gtest.h>

using kavri::Json;

namespace {

// Names the program for the shared fixture, which supplies `client` and `port`. The class bears
// the same name as its base, hence the full qualification.
class DevServiceProgram : public kavri::test::DevServiceProgram {
protected:
    DevServiceProgram() : kavri::test::DevServiceProgram("kavri-devservice") {}
};

TEST_F(DevServiceProgram, DemoAccountSignsInAndTokenAuthenticates) {
    auto refused = client->Post("/api/app/login/", R"({"email": "demo@kavrivpn.local", "password": "wrong"})",
                                "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    auto res = client->Post("/api/app/login/", R"({"email": "demo@kavrivpn.local", "password": "demo12345"})",
                            "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const Json reply = Json::parse(res->body);
    const std::string token = reply["token"];
    EXPECT_TRUE(reply["user"]["subscription"]["is_active"].get<bool>());

    // The same address without a token is refused, so the answers below really come from the
    // Authorization header.
    EXPECT_EQ(client->Get("/api/user-info/")->status, 401);
    const httplib::Headers auth{{"Authorization", "Token " + token}};
    auto link = client->Get("/api/app/subscription-link/", auth);
    ASSERT_TRUE(link);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
    // with".
    EXPECT_EQ(Json::parse(link->body)["subscription_link"].get<std::string>().rfind("vless://", 0), 0u);
    auto servers = client->Get("/api/vpn-servers/", auth);
    ASSERT_TRUE(servers);
    for (const auto& s : Json::parse(servers->body)) {
        // Each listed server has to be a loopback address, so a client that connects to one stays
        // on this machine.
        EXPECT_EQ(s["ip_address"].get<std::string>().rfind("127.", 0), 0u) << s.dump();
    }
    EXPECT_EQ(client->Post("/api/app/logout/", auth, "", "application/json")->status, 200);
    // The token worked before the logout and is refused after it: the service forgets it instead
    // of leaving that to the client.
    EXPECT_EQ(client->Get("/api/user-info/", auth)->status, 401);
}

TEST_F(DevServiceProgram, SignupRefusesAnExistingAccount) {
    const std::string body = R"({"email": "new@kavrivpn.local", "password": "pw-123456"})";
    // The same body is sent twice. The account made by the first call lives on in the running
    // program, and the second call meets it.
    EXPECT_EQ(client->Post("/api/app/signup/", body, "application/json")->status, 200);
    EXPECT_EQ(client->Post("/api/app/signup/", body, "application/json")->status, 400);
}

TEST_F(DevServiceProgram, ControlSurfaceRecordsRequestsAndInjectsFaults) {
    ASSERT_EQ(client->Post("/_control/fault", R"({"path": "/api/version/win", "status": 503, "body": "down"})",
                           "application/json")->status, 200);
    auto failed = client->Get("/api/version/win");
    ASSERT_TRUE(failed);
    // Both the status and the body come from the fault, in place of the usual answer.
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(failed->body, "down");
    auto normal = client->Get("/api/version/win");  // a fault is used once
    EXPECT_EQ(Json::parse(normal->body), Json::object()) << "no version is set by default";

    client->Post("/_control/fault", R"({"path": "/api/version/win", "hang": true})", "application/json");
    // A client of its own with a read limit of 0 s plus 300,000 µs, or 0.3 s. The shared client
    // keeps its limit and its connection, which the calls below still need.
    httplib::Client slow("127.0.0.1", port);
    slow.set_read_timeout(0, 300000);
    EXPECT_FALSE(slow.Get("/api/version/win"));  // never answered

    client->Post("/api/app/login/", "{\"email\": \"\\u0436\"}", "application/json");
    auto log = client->Get("/_control/requests");
    ASSERT_TRUE(log);
    const Json requests = Json::parse(log->body);
    // Three version queries (the fault, the normal answer, the one left hanging) and the login
    // make four. Calls to the control surface are not logged, which puts the login at index 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3]["method"], "POST");
    EXPECT_EQ(requests[3]["path"], "/api/app/login/");
    EXPECT_EQ(requests[3]["body"], "{\"email\": \"\\u0436\"}");
    EXPECT_EQ(requests[3]["headers"]["Content-Type"], "application/json");
}

}  // namespace

namespace {

// What the version query answers after each setting of the control surface;
// every setting holds for all later queries until the next one.
TEST_F(DevServiceProgram, VersionQueryAnswersWhatTheControlSurfaceSets) {
    // `control` is the setting sent, `status` and `body` are what the query has to answer
    // afterwards. A body without a status goes out with 200, and a null version brings back the
    // empty object.
    struct Case {
        const char* control;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {R"({"version": "2.0.0"})", 200, R"({"version": "2.0.0"})"},
        {R"({"status": 503, "body": "down", "content_type": "text/plain"})", 503, "down"},
        {R"({"body": "<html>not json</html>", "content_type": "text/html"})", 200, "<html>not json</html>"},
        {R"({"version": null})", 200, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_EQ(client->Post("/_control/version", c.control, "application/json")->status, 200);
        // Asks twice because a setting is not used up by a query, unlike a fault, which serves a
        // single one.
        for (int i = 0; i < 2; ++i) {
            auto reply = client->Get("/api/version/win");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status);
            EXPECT_EQ(reply->body, c.body);
        }
    }
    // A version has to be text or null; a number is refused.
    EXPECT_EQ(client->Post("/_control/version", R"({"version": 3})", "application/json")->status, 400);

    ASSERT_EQ(client->Post("/_control/version", R"({"silent": true})", "application/json")->status, 200);
    httplib::Client slow("127.0.0.1", port);
    slow.set_read_timeout(0, 300000);
    // The client gives up after 0.3 s and its result converts to false, meaning no reply at all
    // rather than an error status.
    EXPECT_FALSE(slow.Get("/api/version/win"));  // never answered

    // The page the update screen sends the user to.
    auto page = client->Get("/api/download/win");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

}  // namespace
