#pragma once
// Plays the user's browser for the Google tests: opens a URL, follows
// redirects as a browser does (any host on loopback, "localhost" taken as
// 127.0.0.1), and clicks a link by its text.

#include <optional>
#include <string>
#include <vector>

namespace kavri::testing {

struct BrowserHop {
    std::string url;
    int status = 0;  // 0: no answer (connection refused, reset)
    std::string content_type;
    std::string body;
};

class Browser {
public:
    // GETs `url` and follows each redirect; one hop per request, the last
    // one being the page that stayed.
    std::vector<BrowserHop> open(const std::string& url, int max_hops = 10);
    // Opens the consent page at `url`, then clicks its "Разрешить" link;
    // the hops of both, in order.
    std::vector<BrowserHop> consent(const std::string& url);

    // The absolute target of the link whose text is `text`, on the page at `page_url`.
    static std::optional<std::string> link(const std::string& page_url, const std::string& body, const std::string& text);
    // "http://host:port" and "/path?query" of an absolute URL.
    static std::pair<std::string, std::string> split(const std::string& url);
};

}  // namespace kavri::testing
