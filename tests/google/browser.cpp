/*
 * Walks a chain of HTTP GETs the way a browser would and records every answer as a hop. Each step
 * splits the current URL into origin and target, sends one request and takes the next URL from a
 * redirect's Location. The consent path runs that walk, finds a link in the final page and walks
 * again from there. No state, cookies included, is kept between requests.
 */
#include "browser.h"

#include <httplib.h>
#include <sys/socket.h>

#include <regex>

namespace kavri::testing {

std::pair<std::string, std::string> Browser::split(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
}

std::vector<BrowserHop> Browser::open(const std::string& url, int max_hops) {
    std::vector<BrowserHop> hops;
    std::string next = url;
    for (int i = 0; i < max_hops && !next.empty(); ++i) {
        auto [origin, target] = split(next);
        httplib::Client client(origin);
        // A browser resolves "localhost" to the loopback address; only IPv4
        // here, so no traffic leaves 127.0.0.0/8.
        client.set_address_family(AF_INET);
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(30));
        client.set_follow_location(false);
        BrowserHop hop;
        hop.url = next;
        // Only a redirect below sets this again, so any other answer, or none, ends the loop after
        // its hop is stored.
        next.clear();
        if (auto res = client.Get(target)) {
            hop.status = res->status;
            hop.content_type = res->get_header_value("Content-type");
            hop.body = res->body;
            if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
                const std::string location = res->get_header_value("Location");
                next = location.find("://") != std::string::npos ? location : origin + location;
            }
        }
        hops.push_back(std::move(hop));
    }
    return hops;
}

std::optional<std::string> Browser::link(const std::string& page_url, const std::string& body, const std::string& text) {
    // `text` goes into the pattern unescaped, so regex metacharacters in it act as such.
    const std::regex anchor("<a[^>]*href=\"([^\"]*)\"[^>]*>" + text + "</a>");
    std::smatch m;
    if (!std::regex_search(body, m, anchor)) return std::nullopt;
    std::string href = m[1].str();
    for (size_t at; (at = href.find("&amp;")) != std::string::npos;) href.replace(at, 5, "&");
    if (href.find("://") != std::string::npos) return href;
    return split(page_url).first + href;
}

std::vector<BrowserHop> Browser::consent(const std::string& url) {
    std::vector<BrowserHop> hops = open(url);
    // Without a 200 page or an allow link the caller gets just the first walk.
    if (hops.empty() || hops.back().status != 200) return hops;
    const auto allow = link(hops.back().url, hops.back().body, "Разрешить");
    if (!allow) return hops;
    for (auto& h : open(*allow)) hops.push_back(std::move(h));
    return hops;
}

}  // namespace kavri::testing
