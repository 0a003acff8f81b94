/*
 * Takes a subscription link apart and masks its user id for printing. parse and user_id_of share
 * the same first steps, so both see the same id; masked works on the text as given and keeps
 * everything from the "@" on. A parsed link holds the user id and the query values; the host part
 * is not stored.
 */
#include "common/vless_link.h"

#include "common/masking.h"

namespace kavri {
namespace {

constexpr std::string_view kScheme = "vless://";

// Steps one and two of the grammar: the scheme removed everywhere, the
// display name after "#" dropped.
std::string without_scheme_and_name(std::string_view text) {
    std::string link(text);
    // The search resumes at the same index because erasing moves the following text there; two
    // schemes in a row are both removed.
    for (size_t at = link.find(kScheme); at != std::string::npos; at = link.find(kScheme, at)) {
        link.erase(at, kScheme.size());
    }
    return link.substr(0, link.find('#'));
}

}  // namespace

std::string VlessLink::user_id_of(std::string_view text) {
    const std::string link = without_scheme_and_name(text);
    const size_t at = link.find('@');
    return at == std::string::npos ? std::string() : link.substr(0, at);
}

VlessLink VlessLink::parse(std::string_view text) {
    const std::string link = without_scheme_and_name(text);
    const size_t at = link.find('@');
    if (at == std::string::npos) throw VlessLinkError("link has no \"@\" before the host", "splitting off the user id");
    VlessLink parsed;
    parsed.user_id_ = link.substr(0, at);
    const std::string rest = link.substr(at + 1);

    // Looked for behind the "@" only, so a "?" inside the user id does not start the query.
    const size_t question = rest.find('?');
    if (question == std::string::npos) throw VlessLinkError("link has no \"?\" before the query", "splitting off the query");
    const std::string query = rest.substr(question + 1);

    size_t start = 0;
    for (size_t index = 1;; ++index) {
        const size_t amp = query.find('&', start);
        // An empty query, or an "&" at the end, still yields one empty piece here and so ends in
        // an error.
        const std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = piece.find('=');
        if (eq == std::string::npos)
            throw VlessLinkError(piece.empty() ? "query piece " + std::to_string(index) + " is empty"
                                               : "query piece " + std::to_string(index) + " has no \"=\"",
                                 "splitting query piece " + std::to_string(index) + " into key and value");
        // Cuts at the first "=", so "k=a=b" stores "a=b" under "k".
        parsed.params_[piece.substr(0, eq)] = piece.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return parsed;
}

std::string VlessLink::param(const std::string& key, const std::string& fallback) const {
    const auto it = params_.find(key);
    return it == params_.end() ? fallback : it->second;
}

std::string VlessLink::masked(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return std::string(text);
    const size_t id_begin = text.substr(0, kScheme.size()) == kScheme ? kScheme.size() : 0;
    if (at < id_begin) return std::string(text);
    std::string out(text.substr(0, id_begin));
    out += kMask;
    out += text.substr(at);
    return out;
}

}  // namespace kavri
