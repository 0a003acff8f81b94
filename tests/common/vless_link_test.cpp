// The subscription link's one reader: the user id that the configuration
// builder writes, the one registered as a secret and the one masked in
// printed text must be the same text.
#include "common/masking.h"
#include "common/vless_link.h"

#include <gtest/gtest.h>

using namespace kavri;

namespace {

TEST(VlessLinks, UserIdIsReadTheSameWayEverywhere) {
    const struct {
        const char* link;
        const char* user_id;  // "" when the link has none
        const char* masked;
    } cases[] = {
        {"vless://uid-1@127.0.0.1:443?sni=a&pbk=K", "uid-1", "vless://***@127.0.0.1:443?sni=a&pbk=K"},
        {"uid-2@127.0.0.1:443?sni=a", "uid-2", "***@127.0.0.1:443?sni=a"},
        // The scheme goes wherever it stands, so the id is what remains of it.
        {"vless://ab-vless://cd@127.0.0.1?x=1", "ab-cd", "vless://***@127.0.0.1?x=1"},
        // The display name after "#" never belongs to the id.
        {"vless://uid-3@127.0.0.1?x=1#Home @ work", "uid-3", "vless://***@127.0.0.1?x=1#Home @ work"},
        // Capitals are not the scheme: they stay part of the id.
        {"VLESS://uid-4@127.0.0.1?x=1", "VLESS://uid-4", "***@127.0.0.1?x=1"},
        {"vless://@127.0.0.1?x=1", "", "vless://***@127.0.0.1?x=1"},
        {"vless://no-at-sign", "", "vless://no-at-sign"},
        // An "@" only inside the name: there is no id, and masking still
        // hides everything before that "@".
        {"vless://uid-5?x=1#a@b", "", "vless://***@b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string id = VlessLink::user_id_of(c.link);
        EXPECT_EQ(id, c.user_id);
        EXPECT_EQ(VlessLink::masked(c.link), c.masked);
        EXPECT_EQ(mask_link_user_id(c.link), c.masked);
        if (!id.empty()) {
            EXPECT_EQ(VlessLink::masked(c.link).find(id), std::string::npos) << "masked text shows the id";
            EXPECT_EQ(VlessLink::parse(c.link).user_id(), id);
        }
    }
}

TEST(VlessLinks, QueryValuesAreKeptAsSpelledAndTheLastKeyWins) {
    const VlessLink link = VlessLink::parse("vless://u@h:443?sni=A%41.test&fp=&sni=b.test&pbk= K ");
    EXPECT_EQ(link.param("sni", "-"), "b.test");
    EXPECT_EQ(link.param("fp", "chrome"), "");
    EXPECT_EQ(link.param("pbk", ""), " K ");
    EXPECT_EQ(link.param("sid", "none"), "none");
    EXPECT_EQ(VlessLink::parse("vless://u@h?k=%41").param("k", ""), "%41");
}

TEST(VlessLinks, GrammarFailuresNameTheirStep) {
    const struct {
        const char* link;
        const char* what;
        const char* where;
    } cases[] = {
        {"vless://no-at-sign?x=1", "link has no \"@\" before the host", "splitting off the user id"},
        {"vless://u@h:443", "link has no \"?\" before the query", "splitting off the query"},
        {"vless://u@h?", "query piece 1 is empty", "splitting query piece 1 into key and value"},
        {"vless://u@h?a=1&", "query piece 2 is empty", "splitting query piece 2 into key and value"},
        {"vless://u@h?a=1&&b=2", "query piece 2 is empty", "splitting query piece 2 into key and value"},
        {"vless://u@h?a=1&flag", "query piece 2 has no \"=\"", "splitting query piece 2 into key and value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        try {
            VlessLink::parse(c.link);
            ADD_FAILURE() << "parsed";
        } catch (const VlessLinkError& e) {
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_EQ(e.where(), c.where);
        }
    }
}

TEST(VlessLinks, TwoLinksInOneWordOfFreeTextAreBothMasked) {
    EXPECT_EQ(mask_secret_fields(Json("vless://first-id@h,vless://second-id@k")), "vless://***@h,vless://***@k");
    EXPECT_EQ(mask_secret_fields(Json("vless://no-id vless://x-id@h")), "vless://no-id vless://***@h");
}

}  // namespace
