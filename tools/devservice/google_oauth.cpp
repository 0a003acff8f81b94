/*
 * Plays an authorization-code login with PKCE from consent page to ID token. A request to
 * /google/auth is checked and parked under a random id, and the decision route takes it off again
 * and redirects with an error or a fresh code. The token route trades that code, once, for tokens,
 * and verify_id_token later checks such an ID token against the same in-memory key. The maps, the
 * counter, the deny switch and the user's e-mail are shared between requests under mutex_, while
 * the key and the client's id and secret stay as constructed and are read without it.
 */
#include "google_oauth.h"

#include "dev_service.h"
#include "routes.h"

#include <httplib.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <stdexcept>

namespace kavri::devservice {

namespace {

// Unpadded base64url, as JWT parts and PKCE challenges use it. Before each emit at most 12 bits of
// value matter, so older bits may shift out of the unsigned. The single byte 'M' (77) gives 77 >>
// 2 = 19, 'T', and leaves two bits.
std::string base64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += alphabet[(value >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // Fills the leftover 2 or 4 bits with zeros on the right to make a last character: for 'M',
    // (77 << 4) & 63 = 16, 'Q', so the text is "TQ".
    if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
    return out;
}

// Reverses base64url: "TQ" gives 12 bits, of which the first 8 are 'M' and the last 4 are dropped.
// A character outside the alphabet, '=' padding included, makes the whole result empty, the same
// as for empty input.
std::string base64url_decode(const std::string& in) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        else return {};
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            out += static_cast<char>((value >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// The argument counts random bytes, not characters: 32 bytes become 43 characters, 16 become 22.
// Throws rather than return predictable text when the generator fails.
std::string random_text(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("random source failed");
    }
    return base64url(raw);
}

std::string hmac_sha256(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

// The S256 transform of PKCE. A 32-byte digest encodes to 43 characters, which is the minimum
// length the consent route demands of a challenge.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken doesn't
// tell where two equally long strings differ. Unequal lengths return at once.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Wall-clock seconds since the Unix epoch, the unit of the iat and exp claims; a steady clock
// would have no such meaning.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Works in one pass, so the '&' of an entity just written isn't escaped again. Apostrophes pass
// unchanged, so use the result in element text or double-quoted attributes.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

bool is_loopback_redirect(const std::string& uri) {
    for (const char* prefix : {"http://localhost:", "http://127.0.0.1:"}) {
        if (uri.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Joins with '&' when the URI already has a query: "/cb" becomes "/cb?code=1", and "/cb?x=1"
// becomes "/cb?x=1&code=1". The query must already be encoded.
std::string with_query(const std::string& uri, const std::string& query) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

void oauth_error(httplib::Response& res, int status, const std::string& error, const std::string& description) {
    send_json(res, status, Json{{"error", error}, {"error_description", description}});
}

void error_page(httplib::Response& res, const std::string& error) {
    send_html(res, 400, "Ошибка авторизации", "<h1>Ошибка 400: " + html_escape(error) + "</h1>");
}

}  // namespace

// The key is new for each object, so a token signed by another instance or before a restart fails
// verification.
GoogleStandIn::GoogleStandIn(Options options) : options_(std::move(options)) {
    signing_key_ = random_text(32);
}

void GoogleStandIn::set_deny_consent(bool deny) {
    std::lock_guard<std::mutex> lock(mutex_);
    deny_consent_ = deny;
}

void GoogleStandIn::set_user_email(const std::string& email) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.user_email = email;
}

// Redeemed codes stay in codes_ with their used flag, so its size is the number ever issued;
// erasing them would make this count fall.
size_t GoogleStandIn::codes_issued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_.size();
}

std::vector<std::string> GoogleStandIn::issued_secrets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_secrets_;
}

size_t GoogleStandIn::tokens_issued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_issued_;
}

// Takes no lock, and must not: the token route calls it while holding mutex_, which isn't
// recursive. The issue time is counted back one hour from expires_at, so a past expiry yields a
// token that is well formed but expired.
std::string GoogleStandIn::sign_id_token(const std::string& audience, const std::string& email,
                                         long long expires_at) const {
    const Json header = {{"alg", "HS256"}, {"kid", "devservice-google"}, {"typ", "JWT"}};
    const Json claims = {{"iss", "https://accounts.google.com"},
                         {"azp", audience},
                         {"aud", audience},
                         {"sub", "1" + std::to_string(std::hash<std::string>{}(email) % 100000000000ULL)},
                         {"email", email},
                         {"email_verified", true},
                         {"iat", expires_at - 3600},
                         {"exp", expires_at}};
    const std::string signing_input =
        base64url(to_text(header, NonAscii::Raw)) + "." + base64url(to_text(claims, NonAscii::Raw));
    return signing_input + "." + base64url(hmac_sha256(signing_key_, signing_input));
}

// Requires exactly three dot-separated parts and checks the signature before parsing any JSON.
// Claims are read with a null default, so a missing one fails its comparison like a wrong one.
std::optional<std::string> GoogleStandIn::verify_id_token(const std::string& token) const {
    const auto first = token.find('.');
    if (first == std::string::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return std::nullopt;
    const std::string signing_input = token.substr(0, second);
    // Compares the encoded forms, so the signature in the token is never decoded.
    if (!same(base64url(hmac_sha256(signing_key_, signing_input)), token.substr(second + 1))) return std::nullopt;
    Json header;
    Json claims;
    if (!try_parse(base64url_decode(token.substr(0, first)), header) || !header.is_object() ||
        header.value("alg", Json()) != "HS256") {
        return std::nullopt;
    }
    // The length leaves out both dots: with dots at 2 and 6, the claims are the 3 characters from
    // position 3.
    if (!try_parse(base64url_decode(token.substr(first + 1, second - first - 1)), claims) || !claims.is_object()) {
        return std::nullopt;
    }
    const Json iss = claims.value("iss", Json());
    if (iss != "https://accounts.google.com" && iss != "accounts.google.com") return std::nullopt;
    if (claims.value("aud", Json()) != options_.client_id) return std::nullopt;
    const Json exp = claims.value("exp", Json());
    // A token is already expired in the second its exp names, and an exp that isn't an integer is
    // refused.
    if (!exp.is_number_integer() || exp.get<long long>() <= now_seconds()) return std::nullopt;
    if (claims.value("email_verified", Json()) != true) return std::nullopt;
    const Json email = claims.value("email", Json());
    if (!email.is_string() || email.get<std::string>().empty()) return std::nullopt;
    return email.get<std::string>();
}

// The handlers keep this object's pointer, so it must outlive the server's use of them.
void GoogleStandIn::mount(httplib::Server& server, DevService& service) {
    on_get(server, service, "/google/auth", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("client_id") != options_.client_id) return error_page(res, "invalid_client");
        if (req.get_param_value("response_type") != "code") return error_page(res, "unsupported_response_type");
        const std::string redirect_uri = req.get_param_value("redirect_uri");
        // Failures in this route show a page instead of redirecting, so the browser isn't sent to
        // an address that hasn't passed this check.
        if (!is_loopback_redirect(redirect_uri)) return error_page(res, "redirect_uri_mismatch");
        const std::string challenge = req.get_param_value("code_challenge");
        if (req.get_param_value("code_challenge_method") != "S256" || challenge.size() < 43) {
            return error_page(res, "invalid_request");
        }
        const std::string scope = req.get_param_value("scope");
        if (scope.find("openid") == std::string::npos) return error_page(res, "invalid_scope");

        // The base64url alphabet needs no escaping in the links below. The page carries only this
        // id; the redirect URI, state and challenge stay in consents_.
        const std::string id = random_text(16);
        std::string email;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            consents_[id] = {redirect_uri, req.get_param_value("state"), challenge, scope};
            // Copied under the lock because set_user_email may change it while the page is being
            // built.
            email = options_.user_email;
        }
        send_html(res, 200, "Вход через Google",
                  "<h1>KAVRI VPN запрашивает доступ к вашему аккаунту Google</h1>\n"
                  "<p>Аккаунт: " + html_escape(email) + "</p>\n"
                  "<p><a id=\"allow\" href=\"/google/auth/decision?request=" + id + "&amp;allow=1\">Разрешить</a>\n"
                  "<a id=\"deny\" href=\"/google/auth/decision?request=" + id + "&amp;allow=0\">Отмена</a></p>");
    });

    on_get(server, service, "/google/auth/decision", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = consents_.find(req.get_param_value("request"));
        if (it == consents_.end()) return error_page(res, "invalid_request");
        // Copied before the erase, which invalidates the iterator. Erasing makes the decision
        // final: following either link a second time answers invalid_request.
        const ConsentRequest consent = it->second;
        consents_.erase(it);
        // Encoded so that an '&' or '=' inside the client's state comes back as part of its value.
        const std::string state = "state=" + httplib::detail::encode_query_param(consent.state);
        if (deny_consent_ || req.get_param_value("allow") != "1") {
            res.set_redirect(with_query(consent.redirect_uri, "error=access_denied&" + state));
            return;
        }
        const std::string code = "4/" + random_text(32);
        // The e-mail is fixed here, so a later set_user_email doesn't change whom this code signs
        // in.
        codes_[code] = {consent.redirect_uri, consent.code_challenge, consent.scope, options_.user_email, false};
        issued_secrets_.push_back(code);
        res.set_redirect(with_query(consent.redirect_uri, state + "&code=" + httplib::detail::encode_query_param(code) +
                                                              "&scope=" + httplib::detail::encode_query_param(consent.scope)));
    });

    on_post(server, service, "/google/token", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("grant_type") != "authorization_code") {
            return oauth_error(res, 400, "unsupported_grant_type", "Invalid grant_type.");
        }
        // Checked before the code is looked up, so a request with wrong client credentials doesn't
        // use the code up.
        if (!same(req.get_param_value("client_id"), options_.client_id) ||
            !same(req.get_param_value("client_secret"), options_.client_secret)) {
            return oauth_error(res, 401, "invalid_client", "Unauthorized");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = codes_.find(req.get_param_value("code"));
        if (it == codes_.end()) return oauth_error(res, 400, "invalid_grant", "Malformed auth code.");
        // A reference into the map, valid because the lock is held to the end of the handler;
        // marking the code through it also keeps two simultaneous requests from both redeeming it.
        IssuedCode& issued = it->second;
        if (issued.used) return oauth_error(res, 400, "invalid_grant", "Bad Request");
        issued.used = true;  // one use, whether or not the rest is right
        if (req.get_param_value("redirect_uri") != issued.redirect_uri) {
            return oauth_error(res, 400, "redirect_uri_mismatch", "Bad Request");
        }
        const std::string verifier = req.get_param_value("code_verifier");
        if (verifier.empty()) return oauth_error(res, 400, "invalid_request", "code_verifier or verifier is not provided");
        // Hashes the verifier and compares it with the challenge stored at consent, tying the
        // exchange to whoever began the login.
        if (!same(s256(verifier), issued.code_challenge)) {
            return oauth_error(res, 400, "invalid_grant", "Invalid code verifier.");
        }
        // Reached only after every check has passed, so refused exchanges aren't counted.
        ++tokens_issued_;
        const std::string id_token = sign_id_token(options_.client_id, issued.email, now_seconds() + 3600);
        const std::string access_token = "ya29." + random_text(24);
        // With the code stored at the redirect, a completed login adds three entries to this list.
        issued_secrets_.push_back(id_token);
        issued_secrets_.push_back(access_token);
        send_json(res, 200,
                  Json{{"access_token", access_token},
                       {"expires_in", 3599},
                       {"scope", issued.scope},
                       {"token_type", "Bearer"},
                       {"id_token", id_token}});
    });

    on_get(server, service, "/google/certs", [](const httplib::Request&, httplib::Response& res) {
        // The stand-in signs with a key it keeps to itself; nothing to publish.
        send_json(res, 200, Json::object());
    });

    // Registered on the server directly, not through on_post, so service.intercept doesn't see
    // these calls. The handler takes no lock itself because the setters and counters each take
    // mutex_. An empty object changes nothing and just reads the counts.
    server.Post("/_control/google", [this](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!try_parse(req.body, body) || !body.is_object()) return send_json(res, 400, Json{{"error", "expected an object"}});
        if (body.contains("deny_consent")) set_deny_consent(body.value("deny_consent", false));
        if (body.value("email", Json()).is_string()) set_user_email(body["email"].get<std::string>());
        send_json(res, 200, Json{{"codes_issued", codes_issued()}, {"tokens_issued", tokens_issued()}});
    });
}

}  // namespace kavri::devservice
