#include "common/diagnostics.h"
#include "common/masking.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kavri;

TEST(Masking, LinkUserIdIsMasked) {
    EXPECT_EQ(mask_link_user_id("vless://uuid-1@host:443?sni=a"), "vless://***@host:443?sni=a");
    EXPECT_EQ(mask_link_user_id("uuid-1@host"), "***@host");
    EXPECT_EQ(mask_link_user_id("no-at-sign"), "no-at-sign");
}

TEST(Masking, SecretFieldsMaskedRecursively) {
    const Json reply = Json::parse(R"({"token": "abc", "user": {"email": "a@b.c", "password": "p",
        "subscription_link": "vless://id-9@h:1?x=y"}, "list": [{"id_token": "t"}], "token2": null})");
    const Json masked = mask_secret_fields(reply);
    EXPECT_EQ(masked["token"], "***");
    EXPECT_EQ(masked["user"]["email"], "a@b.c");
    EXPECT_EQ(masked["user"]["password"], "***");
    EXPECT_EQ(masked["user"]["subscription_link"], "vless://***@h:1?x=y");
    EXPECT_EQ(masked["list"][0]["id_token"], "***");
    EXPECT_TRUE(masked["token2"].is_null());
}

TEST(Masking, VlessLinksInsideFreeTextAreMasked) {
    const Json masked = mask_secret_fields(Json("link: vless://secret-id@h?a=b and vless://other@x"));
    EXPECT_EQ(masked, "link: vless://***@h?a=b and vless://***@x");
}

// A link is masked wherever a reply puts it: as a key at any depth, in any
// letter case of its scheme, beside other text; a "vless://" that no "@"
// follows before a blank is no link.
TEST(Masking, LinksAreMaskedWhereverTheyStand) {
    const Json reply = Json::parse(R"({"vless://key-id@h:1?sni=a": 1,
        "outer": {"list": [{"VLESS://upper-id@h": "x"}]},
        "text": "Vless://mixed-id@h, see vless:// later @ noon",
        "vless://a@h vless://b@h": [null]})");
    const std::string printed = to_text(mask_secret_fields(reply), NonAscii::Raw);
    for (const char* id : {"key-id", "upper-id", "mixed-id", "vless://a@", "vless://b@"}) {
        EXPECT_EQ(printed.find(id), std::string::npos) << id << " in " << printed;
    }
    const Json masked = mask_secret_fields(reply);
    EXPECT_EQ(masked.begin().key(), "vless://***@h:1?sni=a");
    EXPECT_EQ(masked["outer"]["list"][0].begin().key(), "VLESS://***@h");
    EXPECT_EQ(masked["text"], "Vless://***@h, see vless:// later @ noon");
    EXPECT_TRUE(masked.contains("vless://***@h vless://***@h"));
}

// The line writer's last guard: a link quoted in any line, not only in a
// printed reply (a service's error text, a parser's message), is masked.
TEST(Masking, NoLineCarriesALinksUserId) {
    std::vector<std::string> lines;
    auto previous = set_line_sink([&](std::string_view l) { lines.emplace_back(l); });
    write_line("Login failed: bad link vless://line-id@h:443");
    set_line_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Login failed: bad link vless://***@h:443");
}

TEST(Masking, RegisteredSecretsNeverReachALine) {
    std::vector<std::string> lines;
    auto previous = set_line_sink([&](std::string_view l) { lines.emplace_back(l); });
    register_secret("tok-1234567890abcdef");
    register_secret("tok-1234567890abcdef-longer");
    register_secret("ab");  // too short to register
    write_line("Authorization: Token tok-1234567890abcdef-longer / tok-1234567890abcdef / ab");
    forget_secret("tok-1234567890abcdef");
    forget_secret("tok-1234567890abcdef-longer");
    write_line("after tok-1234567890abcdef");
    set_line_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Authorization: Token *** / *** / ab");
    EXPECT_EQ(lines[1], "after tok-1234567890abcdef");
}

// Short or guessable values never reach the registry: the program's own
// texts stay whole whatever a user typed as a password.
TEST(Masking, ShortValuesNeverRewriteTheProgramsOwnLines) {
    std::vector<std::string> lines;
    auto previous = set_line_sink([&](std::string_view l) { lines.emplace_back(l); });
    for (const char* typed : {"Xray", "8080", "process", "127.0.0.1", "Backend: ["}) register_secret(typed);
    write_line("Killing existing Xray process: 4242");
    write_line("HTTP proxy: 127.0.0.1:8080");
    write_line("Backend: [12:00:00] Xray process started");
    for (const char* typed : {"Xray", "8080", "process", "127.0.0.1", "Backend: ["}) forget_secret(typed);
    set_line_sink(std::move(previous));
    EXPECT_EQ(lines, (std::vector<std::string>{"Killing existing Xray process: 4242", "HTTP proxy: 127.0.0.1:8080",
                                               "Backend: [12:00:00] Xray process started"}));
}

TEST(Diagnostics, LinesFromManyThreadsStayWhole) {
    std::vector<std::string> lines;
    auto previous = set_line_sink([&](std::string_view l) { lines.emplace_back(l); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) write_line(std::string(50, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    set_line_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 2000u);
    for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 50u);
        EXPECT_EQ(l.find_first_not_of(l[0]), std::string::npos);
    }
}
