// The user's browser for the journey, started by the client through
// $BROWSER with one URL: it opens the page and does what a person there
// would. A payment page's form is submitted ("Оплатить"); a consent page's
// "Разрешить" is clicked, which follows Google's redirect to the client's
// loopback listener. Every hop is appended to $KAVRI_JOURNEY_BROWSER_LOG as
// "<status> <url>". Only loopback addresses are ever contacted.
#include "google/browser.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using kavri::testing::Browser;
using kavri::testing::BrowserHop;

namespace {

bool on_loopback(const std::string& url) {
    static const std::regex loopback(R"(^http://(127\.\d+\.\d+\.\d+|localhost)(:\d+)?(/.*)?$)");
    return std::regex_match(url, loopback);
}

// The target of the page's POST form, absolute; empty when it has none.
std::string post_form_target(const BrowserHop& page) {
    static const std::regex form(R"re(<form[^>]*method="post"[^>]*action="([^"]*)")re");
    std::smatch m;
    if (!std::regex_search(page.body, m, form)) return {};
    const std::string action = m[1].str();
    return action.find("://") != std::string::npos ? action : Browser::split(page.url).first + action;
}

BrowserHop submit(const std::string& url) {
    auto [origin, target] = Browser::split(url);
    httplib::Client client(origin);
    client.set_address_family(AF_INET);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    BrowserHop hop;
    hop.url = url;
    if (auto res = client.Post(target, "", "application/x-www-form-urlencoded")) {
        hop.status = res->status;
        hop.body = res->body;
    }
    return hop;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: journey_browser <url>\n");
        return 2;
    }
    const std::string url = argv[1];
    const char* log_path = std::getenv("KAVRI_JOURNEY_BROWSER_LOG");
    std::ofstream log(log_path ? log_path : "/dev/null", std::ios::app);
    if (!on_loopback(url)) {
        log << "refused " << url << "\n";
        return 1;
    }
    Browser browser;
    std::vector<BrowserHop> hops = browser.open(url);
    if (!hops.empty() && hops.back().status == 200) {
        const BrowserHop page = hops.back();
        const std::string form = post_form_target(page);
        const auto allow = Browser::link(page.url, page.body, "Разрешить");
        if (!form.empty() && on_loopback(form)) {
            hops.push_back(submit(form));
        } else if (allow && on_loopback(*allow)) {
            for (auto& hop : browser.open(*allow)) hops.push_back(std::move(hop));
        }
    }
    for (const auto& hop : hops) log << hop.status << " " << hop.url << "\n";
    return hops.empty() || hops.back().status != 200 ? 1 : 0;
}
