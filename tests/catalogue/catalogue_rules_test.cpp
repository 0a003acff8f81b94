// The widget-free catalogue rules: regions, ping bases, record fields and
// the ping table's order.
#include "catalogue/country_names.h"
#include "catalogue/catalogue_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kavri::catalogue;
using kavri::Json;

namespace {

// The seven records fold into three groups. "a" (DE) opens Европа, so "d", "f" and "g" join that
// group although "b" and "c" stand between them in the list. Codes match in either case, as "fr"
// and "uk" show, and the unknown "XX" shares the last group with "e", which has no country at all.
TEST(CatalogueRules, RegionsComeInOrderOfTheirFirstServerAndKeepListOrder) {
    const Json servers = Json::parse(R"([
        {"name": "a", "country": "DE"}, {"name": "b", "country": "US"},
        {"name": "c", "country": "XX"}, {"name": "d", "country": "fr"},
        {"name": "e"}, {"name": "f", "country": "uk"}, {"name": "g", "country": "GB"}])");
    const RegionGroups groups = group_by_region(servers);
    ASSERT_EQ(groups.size(), 3u);
    // A group holds pointers to records, not copies, so `servers` has to stay alive and unchanged
    // while the names are read.
    auto names = [](const std::vector<const Json*>& list) {
        std::vector<std::string> out;
        for (const Json* s : list) out.push_back((*s)["name"]);
        return out;
    };
    EXPECT_EQ(groups[0].first, "Европа");
    EXPECT_EQ(names(groups[0].second), (std::vector<std::string>{"a", "d", "f", "g"}));
    EXPECT_EQ(groups[1].first, "Северная Америка");
    EXPECT_EQ(names(groups[1].second), (std::vector<std::string>{"b"}));
    EXPECT_EQ(groups[2].first, "Другие регионы");
    EXPECT_EQ(names(groups[2].second), (std::vector<std::string>{"c", "e"}));
}

TEST(CatalogueRules, PingBasesPerCountry) {
    // "UK" and "GB" are not merged for pings: "UK" has a base of its own at 32, while "GB" gets
    // 35, the same as the empty code.
    const std::vector<std::pair<std::string, int>> cases{
        {"US", 84}, {"UK", 32}, {"uk", 32}, {"GB", 35}, {"DE", 25}, {"FR", 28}, {"NL", 29},
        {"SE", 34}, {"FI", 27}, {"AT", 31}, {"PL", 35}, {"", 35}};
    for (const auto& [code, base] : cases) {
        EXPECT_EQ(realistic_ping(code, 0), base) << code;
        EXPECT_EQ(realistic_ping(code, -5), base - 5) << code;
        EXPECT_EQ(realistic_ping(code, 5), base + 5) << code;
    }
    // The base of 25 with an offset of -20 would give 5, which the floor raises to 10.
    EXPECT_EQ(realistic_ping("DE", -20), 10) << "never below 10";
}

TEST(CatalogueRules, CountryMustBeTextWhenPresent) {
    EXPECT_EQ(country_code(Json{{"country", "gb"}}), "GB");
    EXPECT_EQ(country_code(Json::object()), "");
    EXPECT_EQ(country_code(Json::object(), "US"), "US");
    // An absent country falls back to the default, but one that is present must be a string: even
    // null throws instead of counting as absent.
    for (const Json& bad : {Json(nullptr), Json(7), Json(true), Json::array(), Json::object()}) {
        EXPECT_THROW(country_code(Json{{"country", bad}}), BadServerRecord) << bad.dump();
    }
    EXPECT_THROW(country_code(Json(42)), BadServerRecord);
    // One bad record fails the whole grouping. The valid "DE" before it yields no partial result.
    EXPECT_THROW(group_by_region(Json::parse(R"([{"country": "DE"}, {"country": null}])")), BadServerRecord);
}

// Both spellings lead to gb.png and to one display name. A code without a known name, such as
// "PL", is shown as itself, and an empty code stays empty.
TEST(CatalogueRules, FlagPathsShareOneFileForTheUnitedKingdom) {
    EXPECT_EQ(flag_path("UK"), "flags/gb.png");
    EXPECT_EQ(flag_path("GB"), "flags/gb.png");
    EXPECT_EQ(flag_path("DE"), "flags/de.png");
    EXPECT_EQ(country_display_name("UK"), "Великобритания");
    EXPECT_EQ(country_display_name("GB"), "Великобритания");
    EXPECT_EQ(country_display_name("PL"), "PL");
    EXPECT_EQ(country_display_name(""), "");
}

TEST(CatalogueRules, PingTableKeepsFirstPositionAndPicksTheFirstOfEqualLows) {
    PingResults pings;
    EXPECT_FALSE(pings.lowest());
    pings.set("a", 40);
    pings.set("b", 30);
    pings.set("c", 30);
    pings.set("a", 30);  // overwrites, keeps position
    ASSERT_EQ(pings.size(), 3u);
    EXPECT_EQ(pings.items().front(), (std::pair<std::string, int>{"a", 30}));
    // All three names now stand at 30, so position alone decides. Had the overwrite moved "a" to
    // the end, "b" would be the lowest here.
    EXPECT_EQ(pings.lowest()->first, "a");
    // A strictly lower value wins from any position.
    pings.set("c", 29);
    EXPECT_EQ(pings.lowest()->first, "c");
    pings.clear();
    EXPECT_TRUE(pings.empty());
    EXPECT_FALSE(pings.get("a"));
}

TEST(CatalogueRules, PingTexts) {
    // The border lies between 998, the last value shown as a number, and 999, from which on the
    // text replaces it.
    for (const auto& [ping, text] : std::vector<std::pair<int, std::string>>{
             {20, "20мс"}, {998, "998мс"}, {999, "Таймаут"}, {5000, "Таймаут"}}) {
        EXPECT_EQ(ping_text(ping), text) << ping;
    }
}

TEST(CatalogueRules, FieldsOfAnyJsonType) {
    EXPECT_EQ(server_name(Json{{"name", "de-1"}}), "de-1");
    EXPECT_EQ(server_name(Json::object()), "");
    // A null name reads as no name, while a null speed further down is printed as "null". Other
    // types are turned into text, so 7 becomes "7".
    EXPECT_EQ(server_name(Json{{"name", nullptr}}), "");
    EXPECT_EQ(server_name(Json{{"name", 7}}), "7");
    EXPECT_EQ(server_name(Json(5)), "");
    EXPECT_EQ(speed_text(Json::object()), "1000");
    EXPECT_EQ(speed_text(Json{{"connection_speed", 500}}), "500");
    EXPECT_EQ(speed_text(Json{{"connection_speed", 12.5}}), "12.5");
    EXPECT_EQ(speed_text(Json{{"connection_speed", "fast"}}), "fast");
    EXPECT_EQ(speed_text(Json{{"connection_speed", nullptr}}), "null");
}

}  // namespace

namespace {

Json named(const std::string& name, const std::string& ip) { return Json{{"name", name}, {"ip_address", ip}}; }

TEST(CatalogueRules, FastestServerIsTheFirstRecordOfTheLowestName) {
    // The third record has no name and the two twins differ only in address, so the address tells
    // which record was chosen.
    const Json servers = Json::array({named("us", "127.0.0.1"), named("twin", "127.0.0.2"),
                                      Json{{"ip_address", "127.0.0.3"}}, named("twin", "127.0.0.4")});
    PingResults pings;
    EXPECT_EQ(fastest_server(servers, pings), nullptr) << "no pings, no choice";
    pings.set("us", 84);
    pings.set("twin", 25);
    const Json* chosen = fastest_server(servers, pings);
    ASSERT_NE(chosen, nullptr);
    // The table holds one entry for "twin", at 25 against 84 for "us". Two records carry that
    // name, and the earlier one is returned.
    EXPECT_EQ((*chosen)["ip_address"], "127.0.0.2");

    // A name that no record carries any more (the list was replaced).
    PingResults stale;
    stale.set("gone", 10);
    EXPECT_EQ(fastest_server(servers, stale), nullptr);
    EXPECT_EQ(fastest_server(Json::object(), pings), nullptr);
}

TEST(CatalogueRules, QuickConnectSampleIsDistinctAndBounded) {
    // The fixed seed repeats the same draws on each run of a build, so the coverage check below
    // cannot fail by chance.
    std::mt19937 engine(7);
    struct Case {
        size_t n;
        size_t expected;
    };
    // The expected size is the smaller of n and five, down to an empty sample for an empty list.
    for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{5, 5}, Case{12, 5}}) {
        const auto picked = sample_indices(c.n, QUICK_CONNECT_ROWS, engine);
        ASSERT_EQ(picked.size(), c.expected) << c.n;
        std::vector<size_t> sorted = picked;
        std::sort(sorted.begin(), sorted.end());
        // std::unique only finds equal neighbours, hence the sorted copy. It returns the end
        // exactly when no index occurs twice.
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "drawn without replacement";
        for (size_t i : picked) EXPECT_LT(i, c.n);
    }
    // Every index of a longer list can be drawn.
    std::vector<bool> seen(12, false);
    // One round leaves a given index out with a chance of 7 in 12, so 200 rounds make a miss
    // practically impossible unless the index can never be drawn.
    for (int round = 0; round < 200; ++round) {
        for (size_t i : sample_indices(12, QUICK_CONNECT_ROWS, engine)) seen[i] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 12);
}

}  // namespace
