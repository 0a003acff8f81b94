#pragma once
// The OAuth 2.0 client side of Google's authorization-code flow for an
// installed application: the authorization request (RFC 6749 section 4.1.1)
// with a fresh random state and a PKCE S256 challenge (RFC 7636), and the
// token request (section 4.1.3) that sends the code with its verifier.

#include "google/callback_request.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavri {
struct Settings;
}

namespace kavri::google {

// The client configuration: one client of type "web".
struct GoogleClientConfig {
    std::string client_id;
    std::string client_secret;
    std::string auth_uri;
    std::string token_uri;
    std::string certs_uri;  // auth_provider_x509_cert_url

    static GoogleClientConfig from_settings(const Settings& settings);
};

// "openid", then e-mail address and basic profile, in Google's full form.
const std::vector<std::string>& google_scopes();

// `bytes` random bytes from the system's cryptographic source, base64url
// without padding. Throws when the source fails.
std::string random_urlsafe(size_t bytes);
std::string base64url(const std::string& bytes);
// The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)).
std::string pkce_challenge(const std::string& verifier);
// Percent-encodes everything but RFC 3986's unreserved characters.
std::string form_encode(const std::string& text);

// A failed token request; the text never carries the code, the verifier or
// the client secret.
class TokenRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OAuthFlow {
public:
    OAuthFlow(GoogleClientConfig config, std::vector<std::string> scopes);

    void set_redirect_uri(std::string uri) { redirect_uri_ = std::move(uri); }
    const std::string& redirect_uri() const { return redirect_uri_; }

    // Makes a fresh state and code verifier and returns the authorization
    // URL: the standard parameters, the PKCE challenge, then `extra` in order.
    std::string authorization_url(const QueryParams& extra);
    const std::string& state() const { return state_; }
    const std::string& code_verifier() const { return code_verifier_; }

    // Sends the token request for `code` with the redirect URI, the client's
    // id and secret and the verifier, over TLS when the endpoint is https,
    // and returns the answer's "id_token". Throws TokenRequestError.
    std::string fetch_id_token(const std::string& code) const;

    static constexpr std::chrono::seconds kTimeout{10};
    // A token answer is a few KB; a longer one ends the exchange there.
    static constexpr std::size_t kMaxTokenAnswer = 1024 * 1024;

    const GoogleClientConfig& config() const { return config_; }

private:
    GoogleClientConfig config_;
    std::vector<std::string> scopes_;
    std::string redirect_uri_;
    std::string state_;
    std::string code_verifier_;
};

}  // namespace kavri::google
