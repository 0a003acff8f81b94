#pragma once
// Google's OAuth 2.0 endpoints as the client meets them, for the demo and the
// tests: a consent page whose "Разрешить" redirects to the loopback callback
// with a code and the given state, a token endpoint that checks the code
// (single use), the redirect URI, the client's id and secret and the PKCE
// verifier and answers with an ID token it signs, and the check the service's
// "google-signin/" makes of such a token.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kavri::devservice {

class DevService;

class GoogleStandIn {
public:
    struct Options {
        std::string client_id = "123456789012-demo0000000000000000000000000000.apps.googleusercontent.com";
        std::string client_secret = "GOCSPX-demo000000000000000000000";
        std::string user_email = "google.user@kavrivpn.local";
    };

    explicit GoogleStandIn(Options options);

    const std::string& client_id() const { return options_.client_id; }
    const std::string& client_secret() const { return options_.client_secret; }

    // While on, "Разрешить" redirects with error=access_denied, as when the
    // user refuses.
    void set_deny_consent(bool deny);
    // The Google account that consents from now on.
    void set_user_email(const std::string& email);

    // An ID token signed by this stand-in (HS256 with its own random key).
    std::string sign_id_token(const std::string& audience, const std::string& email, long long expires_at) const;
    // The e-mail of a token this stand-in signed for the configured client id
    // and that has not expired; nullopt for any other token.
    std::optional<std::string> verify_id_token(const std::string& token) const;

    size_t codes_issued() const;
    // Every code and ID token handed out, for tests that look for them in output.
    std::vector<std::string> issued_secrets() const;
    size_t tokens_issued() const;

    void mount(httplib::Server& server, DevService& service);

private:
    struct ConsentRequest {
        std::string redirect_uri;
        std::string state;
        std::string code_challenge;
        std::string scope;
    };
    struct IssuedCode {
        std::string redirect_uri;
        std::string code_challenge;
        std::string scope;
        std::string email;
        bool used = false;
    };

    Options options_;
    std::string signing_key_;
    mutable std::mutex mutex_;
    bool deny_consent_ = false;
    std::map<std::string, ConsentRequest> consents_;
    std::map<std::string, IssuedCode> codes_;
    size_t tokens_issued_ = 0;
    std::vector<std::string> issued_secrets_;
};

}  // namespace kavri::devservice
