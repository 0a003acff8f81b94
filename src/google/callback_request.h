#pragma once
// Reading what a browser (or any local program) sends to the OAuth loopback
// listener: the request head, and the query of the request's path. No Qt and
// no sockets, so arbitrary bytes can be fed to it directly.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri::google {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct CallbackRequest {
    std::string method;   // as sent, e.g. "GET"
    std::string target;   // the request target as sent
    std::string path;     // the target without its query
    std::string version;  // "HTTP/1.1"; empty for a bare "GET /path" line
    QueryParams query;    // decoded; parameters with empty values left out
};

enum class HeadStatus {
    Incomplete,   // more bytes are needed
    Complete,     // `request` holds the head
    Malformed,    // not an HTTP request head: answer 400
    LineTooLong,  // request line longer than the limit: answer 414
    TooLarge,     // head longer than the limit: answer 431
};

struct HeadParse {
    HeadStatus status = HeadStatus::Incomplete;
    CallbackRequest request;
};

inline constexpr std::size_t kMaxRequestLine = 8 * 1024;
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;

// Parses the bytes received so far on one connection. The body, if any, is
// never read: the listener answers after the head.
HeadParse parse_request_head(std::string_view bytes, std::size_t max_line = kMaxRequestLine,
                             std::size_t max_head = kMaxRequestHead);

// Splits a query string at "&" (and ";") into name=value pairs, decoding
// percent-escapes and "+" in both; a malformed escape stays as written.
// Pairs whose value is empty are left out.
QueryParams parse_query(std::string_view query);

std::string percent_decode(std::string_view text);

// The first value of `name`, nullopt when absent.
std::optional<std::string> first_value(const QueryParams& params, std::string_view name);

}  // namespace kavri::google
