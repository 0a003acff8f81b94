// The Google stand-in's own rules, which the client tests lean on: it signs
// ID tokens only for its client, its token endpoint refuses every wrong part
// of a token request, and "google-signin/" takes only its tokens.

#include "google_fixture.h"
#include "accounts.h"
#include "google/oauth_flow.h"

#include <httplib.h>

namespace kavri::testing {
namespace {

// Posts hand-made ID tokens and consent requests to the devservice that the fixture runs, and
// reads the answers as plain HTTP status and JSON. In both tests one good value serves as the
// control, and the refused values are derived from it or differ from it in one respect, so a 400
// points at that respect. Expiry times come from `in`, which adds an offset to the present Unix
// time in seconds: `in(3600)` is an hour ahead and `in(-10)` has just passed. Account and code
// counts are then read from the service itself, to show that a refusal left nothing behind.
class GoogleStandInTest : public GoogleTest {
protected:
    httplib::Result post_json(const std::string& path, const std::string& body) {
        httplib::Client c(service.base_url());
        return c.Post(path.c_str(), body, "application/json");
    }
    long long in(long long seconds) {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               seconds;
    }
};

TEST_F(GoogleStandInTest, ServiceSignsInOnlyWithTokensSignedForTheClient) {
    devservice::GoogleStandIn other_key({});
    const std::string good = service.google().sign_id_token(kClientId, "new.user@kavrivpn.local", in(3600));
    std::string tampered = good;
    // The character after the first dot opens the payload, so + 2 is the payload's second
    // character. Flipping its lowest bit changes the payload while the header and the signature
    // stay as they were signed.
    tampered[tampered.find('.') + 2] ^= 1;
    // The "no signature" token keeps its last dot, because rfind + 1 counts it in, so it still has
    // three parts with the third empty.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"another audience", service.google().sign_id_token("other-client", "new.user@kavrivpn.local", in(3600))},
        {"expired", service.google().sign_id_token(kClientId, "new.user@kavrivpn.local", in(-10))},
        {"another key", other_key.sign_id_token(kClientId, "new.user@kavrivpn.local", in(3600))},
        {"payload changed", tampered},
        {"no signature", good.substr(0, good.rfind('.') + 1)},
        {"not a JWT", "not-a-jwt"},
        {"empty", ""},
    };
    for (const auto& [name, token] : refused) {
        const auto res = post_json("/api/google-signin/", to_text(Json{{"id_token", token}}, NonAscii::Raw));
        // A httplib result without a response tests false and must not be dereferenced, hence the
        // assert before the status is read.
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 400) << name;
    }
    // Checked before the good token is used, since that one creates the account for this same
    // address.
    EXPECT_FALSE(service.accounts().find_by_email("new.user@kavrivpn.local"));

    // The first use creates the account, the next finds it.
    std::string unique_id;
    for (int i = 0; i < 2; ++i) {
        const auto res = post_json("/api/google-signin/", to_text(Json{{"id_token", good}}, NonAscii::Raw));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json reply = Json::parse(res->body);
        EXPECT_TRUE(reply.contains("token"));
        EXPECT_EQ(reply["user"]["email"], "new.user@kavrivpn.local");
        if (i == 0) unique_id = reply["user"]["unique_id"].get<std::string>();
        EXPECT_EQ(reply["user"]["unique_id"], unique_id);
    }
    // A Google account has no password anyone could sign in with.
    EXPECT_FALSE(service.accounts().authenticate("new.user@kavrivpn.local", ""));
}

TEST_F(GoogleStandInTest, ConsentPageRefusesRequestsItCannotHonour) {
    // A SHA-256 digest has 256 bits, and at 6 bits a character that makes 43 characters, so the
    // run of 43 letters has the length of a real challenge.
    const std::string base = "/google/auth?response_type=code&client_id=" + google::form_encode(kClientId) +
                             "&redirect_uri=" + google::form_encode("http://localhost:9089/callback") +
                             "&scope=openid&state=s&code_challenge=" + std::string(43, 'a') + "&code_challenge_method=S256";
    httplib::Client c(service.base_url());
    auto ok = c.Get(base.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_NE(ok->body.find(">Разрешить</a>"), std::string::npos);
    // Works on a copy, so `base` stays valid for the next case. `from` must occur in `base` in its
    // encoded form, such as "localhost%3A9089": if it were not found, std::string::replace would
    // throw out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string target = base;
        target.replace(target.find(from), from.size(), to);
        return target;
    };
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"unknown client", replace("client_id=123456789012", "client_id=999999999999")},
        {"non-loopback redirect", replace("localhost%3A9089", "example.org")},
        {"plain challenge", replace("method=S256", "method=plain")},
        {"no challenge", replace("code_challenge=" + std::string(43, 'a'), "code_challenge=")},
        {"no openid scope", replace("scope=openid", "scope=email")},
        {"token flow", replace("response_type=code", "response_type=token")},
    };
    for (const auto& [name, target] : refused) {
        auto res = c.Get(target.c_str());
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 400) << name;
    }
    // Holds for the accepted request too: showing the page issues no code by itself.
    EXPECT_EQ(service.google().codes_issued(), 0u);
}

}  // namespace
}  // namespace kavri::testing
