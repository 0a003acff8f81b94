// The listener's reading of request heads and of the redirect's query.

#include "google/callback_request.h"

#include <gtest/gtest.h>

namespace kavri::google {
namespace {

// Each row feeds the parser one whole buffer, as it might stand after some read. Unfinished input
// must stay Incomplete only while it is within the limits; past them it is refused without waiting
// for a line end.
TEST(CallbackRequest, HeadsAreReadOrRefusedByKind) {
    struct Case {
        const char* name;
        std::string bytes;
        HeadStatus status;
        const char* method;
        const char* path;
    };
    // Adds 14 bytes around the run of 'a' ("GET /" and " HTTP/1.1"), so the line is over the limit
    // although its form is valid.
    const std::string long_line = "GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n";
    // The insert turns the run into "a:aaa...", a header with a name and a colon. The head is thus
    // well formed and can fail by size alone; without the colon it could also count as Malformed.
    const std::string long_head = "GET / HTTP/1.1\r\n" + std::string(kMaxRequestHead, 'a').insert(1, ":") + "\r\n\r\n";
    // The binary row gives its length, 12, because the bytes hold zeros: built from the bare
    // literal, the string would end before the first of them.
    const std::vector<Case> cases = {
        {"browser redirect", "GET /callback?code=c&state=s HTTP/1.1\r\nHost: localhost:9089\r\nAccept: */*\r\n\r\n",
         HeadStatus::Complete, "GET", "/callback"},
        {"bare LF line ends", "GET /callback?x=1 HTTP/1.0\nHost: a\n\n", HeadStatus::Complete, "GET", "/callback"},
        {"absolute-form target", "GET http://localhost:9089/callback?code=c HTTP/1.1\r\n\r\n", HeadStatus::Complete,
         "GET", "/callback"},
        {"absolute-form without path", "GET http://localhost:9089 HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/"},
        {"one-line form", "GET /callback?code=c\r\n", HeadStatus::Complete, "GET", "/callback"},
        {"fragment is not the path", "GET /cb#frag HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/cb"},
        {"other method", "POST /callback HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HeadStatus::Complete, "POST",
         "/callback"},
        {"head still arriving", "GET /callback?code=c HTTP/1.1\r\nHost: loc", HeadStatus::Incomplete, "", ""},
        {"nothing yet", "", HeadStatus::Incomplete, "", ""},
        {"request line unfinished", "GET /callb", HeadStatus::Incomplete, "", ""},
        {"no target", "GET\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"two blanks", "GET  /x HTTP/1.1\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"bad version", "GET /x HTTP/one\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"extra word", "GET /x HTTP/1.1 more\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"relative target", "GET callback HTTP/1.1\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), HeadStatus::Malformed, "", ""},
        {"method with a slash", "GE/T /x HTTP/1.1\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"header without colon", "GET /x HTTP/1.1\r\nNoColon\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"header folded", "GET /x HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", HeadStatus::Malformed, "", ""},
        {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12), HeadStatus::Malformed, "", ""},
        {"request line too long", long_line, HeadStatus::LineTooLong, "", ""},
        {"request line too long, unfinished", "GET /" + std::string(kMaxRequestLine + 10, 'a'), HeadStatus::LineTooLong,
         "", ""},
        {"head too long", long_head, HeadStatus::TooLarge, "", ""},
        {"endless headers, unfinished", "GET / HTTP/1.1\r\n" + std::string(kMaxRequestHead, 'b'), HeadStatus::TooLarge,
         "", ""},
    };
    for (const auto& c : cases) {
        const HeadParse p = parse_request_head(c.bytes);
        EXPECT_EQ(p.status, c.status) << c.name;
        // Method and path are compared for complete heads only; the empty strings in the other
        // rows are fillers and make no claim about what the parser leaves there.
        if (c.status == HeadStatus::Complete) {
            EXPECT_EQ(p.request.method, c.method) << c.name;
            EXPECT_EQ(p.request.path, c.path) << c.name;
        }
    }
}

// Names and values are both decoded, '+' and "%20" alike become a blank, and ';' separates pairs
// just as '&' does. A broken escape stays as written: "%zz" and "%4" come back unchanged.
TEST(CallbackRequest, QueryIsDecodedAndEmptyValuesCountAsAbsent) {
    struct Case {
        const char* query;
        QueryParams expected;
    };
    // Repeated names are all kept, in order, which the lookup of a first value builds on. An empty
    // value drops its pair, but an empty name does not: "&&=x&" yields one pair, "" with "x".
    const std::vector<Case> cases = {
        {"code=4%2F0Ab-x_y&state=abc", {{"code", "4/0Ab-x_y"}, {"state", "abc"}}},
        {"scope=openid+email%20profile", {{"scope", "openid email profile"}}},
        {"code=&state=s", {{"state", "s"}}},
        {"code&state=s", {{"state", "s"}}},
        {"code=first&code=second", {{"code", "first"}, {"code", "second"}}},
        {"a=%zz&b=%4", {{"a", "%zz"}, {"b", "%4"}}},
        {"a=%41%42;b=%e2%9c%93", {{"a", "AB"}, {"b", "\xe2\x9c\x93"}}},
        {"%63ode=x", {{"code", "x"}}},
        {"&&=x&", {{"", "x"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

// The lookup itself need not skip blanks: parsing has already dropped "code=", so "one" is the
// first code left, ahead of "two". A name that never occurs gives nullopt, not an empty string.
TEST(CallbackRequest, FirstValueOfRepeatedParameterIsTaken) {
    const HeadParse p = parse_request_head("GET /callback?code=&code=one&code=two&state=s HTTP/1.1\r\n\r\n");
    ASSERT_EQ(p.status, HeadStatus::Complete);
    EXPECT_EQ(first_value(p.request.query, "code"), "one");
    EXPECT_EQ(first_value(p.request.query, "missing"), std::nullopt);
}

}  // namespace
}  // namespace kavri::google
