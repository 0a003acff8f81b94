#pragma once
// The subscription link, read in one place: "vless://<user id>@<host>?<query>#<name>".
// No percent-decoding, trimming or change of letter case anywhere: values
// are kept exactly as the link spells them. The configuration builder, the
// account's secret registry and the masking of printed text all read links
// through here, so they agree on what the user id is.

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavri {

// A link that breaks the grammar; `where` names the step that failed.
class VlessLinkError : public std::runtime_error {
public:
    VlessLinkError(const std::string& what, std::string where)
        : std::runtime_error(what), where_(std::move(where)) {}
    const std::string& where() const { return where_; }

private:
    std::string where_;
};

class VlessLink {
public:
    // Every "vless://" removed wherever it stands, the text cut at the first
    // "#", the user id before the first "@", the query after the first "?"
    // of the rest, split at "&" into key=value pieces (a later key replaces
    // an earlier one). Throws VlessLinkError without "@" or "?", or for an
    // empty piece or one without "=".
    static VlessLink parse(std::string_view text);

    // The user id by the same rules, without reading the query: empty when
    // the text has no "@" (never throws).
    static std::string user_id_of(std::string_view text);

    // The link as it may be printed: the text before the first "@" (after a
    // leading "vless://") replaced by "***"; text without "@" unchanged.
    static std::string masked(std::string_view text);

    const std::string& user_id() const { return user_id_; }
    // The query value of `key`, or `fallback` when the link has none.
    std::string param(const std::string& key, const std::string& fallback) const;

private:
    std::string user_id_;
    std::unordered_map<std::string, std::string> params_;
};

}  // namespace kavri
