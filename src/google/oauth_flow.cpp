#include "google/oauth_flow.h"

#include "common/json.h"
#include "common/masking.h"
#include "common/settings.h"

#include "http/http_client.h"
#include "platform/secure_random.h"

namespace kavri::google {

namespace {

struct Endpoint {
    std::string origin;  // scheme://host[:port]
    std::string path;    // with query, at least "/"
    bool tls = false;
};

Endpoint split_endpoint(const std::string& url) {
    Endpoint e;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        e.tls = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        throw TokenRequestError("the token endpoint is not an http(s) address");
    }
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    if (authority.empty()) throw TokenRequestError("the token endpoint has no host");
    e.origin = (e.tls ? "https://" : "http://") + authority;
    e.path = slash == std::string::npos ? "/" : rest.substr(slash);
    return e;
}

// What the endpoint said, in a form fit for a diagnostic line: its error
// code and description, never the body as a whole.
std::string refusal_text(const http::Response& res) {
    std::string text = "token endpoint answered " + std::to_string(res.status);
    Json body;
    if (try_parse(res.body, body) && body.is_object()) {
        if (auto it = body.find("error"); it != body.end() && it->is_string()) text += ": " + it->get<std::string>();
        if (auto it = body.find("error_description"); it != body.end() && it->is_string()) {
            text += " (" + it->get<std::string>() + ")";
        }
    }
    return text;
}

}  // namespace

GoogleClientConfig GoogleClientConfig::from_settings(const Settings& s) {
    return {s.google_client_id, s.google_client_secret, s.google_auth_uri, s.google_token_uri, s.google_certs_uri};
}

const std::vector<std::string>& google_scopes() {
    static const std::vector<std::string> scopes = {
        "openid",
        "https://www.googleapis.com/auth/userinfo.email",
        "https://www.googleapis.com/auth/userinfo.profile",
    };
    return scopes;
}

std::string base64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string random_urlsafe(size_t bytes) { return base64url(platform::random_bytes(bytes)); }

std::string pkce_challenge(const std::string& verifier) {
    const auto digest = platform::sha256(verifier);
    return base64url(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string form_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

OAuthFlow::OAuthFlow(GoogleClientConfig config, std::vector<std::string> scopes)
    : config_(std::move(config)), scopes_(std::move(scopes)) {
    if (config_.client_id.empty()) throw std::runtime_error("no Google OAuth client id is configured");
    if (config_.auth_uri.empty() || config_.token_uri.empty()) {
        throw std::runtime_error("Google's OAuth endpoints are not configured");
    }
    // Never printed, whoever prints a line.
    register_secret(config_.client_secret);
}

std::string OAuthFlow::authorization_url(const QueryParams& extra) {
    // 32 random bytes each: 43 characters, the shortest verifier RFC 7636 allows.
    state_ = random_urlsafe(32);
    code_verifier_ = random_urlsafe(32);
    register_secret(code_verifier_);

    std::string scope;
    for (const auto& s : scopes_) scope += (scope.empty() ? "" : " ") + s;
    QueryParams params = {
        {"response_type", "code"},
        {"client_id", config_.client_id},
        {"redirect_uri", redirect_uri_},
        {"scope", scope},
        {"state", state_},
        {"code_challenge", pkce_challenge(code_verifier_)},
        {"code_challenge_method", "S256"},
    };
    params.insert(params.end(), extra.begin(), extra.end());
    std::string url = config_.auth_uri;
    url += url.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [k, v] : params) {
        if (!first) url += '&';
        first = false;
        url += form_encode(k) + "=" + form_encode(v);
    }
    return url;
}

std::string OAuthFlow::fetch_id_token(const std::string& code) const {
    const Endpoint endpoint = split_endpoint(config_.token_uri);
    const auto session = http::open_session(endpoint.origin);
    http::Request request;
    request.method = http::Method::Post;
    request.target = endpoint.path;
    request.connect_timeout = request.read_timeout = request.write_timeout = kTimeout;
    request.max_body = kMaxTokenAnswer;
    request.follow_redirects = false;
    request.headers = {{"Accept", "application/json"}};
    request.content_type = "application/x-www-form-urlencoded";
    request.body = "grant_type=authorization_code&code=" + form_encode(code) +
                   "&redirect_uri=" + form_encode(redirect_uri_) + "&client_id=" + form_encode(config_.client_id) +
                   "&client_secret=" + form_encode(config_.client_secret) +
                   "&code_verifier=" + form_encode(code_verifier_);
    const http::Response res = session->send(request);
    if (res.body_too_long) {
        throw TokenRequestError("the token endpoint's answer is longer than " + std::to_string(kMaxTokenAnswer) + " bytes");
    }
    if (!res.answered()) throw TokenRequestError("no answer from the token endpoint: " + res.failure_text);
    if (res.status != 200) throw TokenRequestError(refusal_text(res));
    Json answer;
    if (!try_parse(res.body, answer) || !answer.is_object()) {
        throw TokenRequestError("the token endpoint's answer is not a JSON object");
    }
    auto it = answer.find("id_token");
    if (it == answer.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw TokenRequestError("the token endpoint's answer has no id_token");
    }
    std::string id_token = it->get<std::string>();
    register_secret(id_token);
    return id_token;
}

}  // namespace kavri::google
