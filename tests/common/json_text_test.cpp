/*
 * Checks JSON writing and parsing through to_text and try_parse. A value table runs each entry
 * through both NonAscii modes and compares the exact output. The remaining tests feed in broken
 * UTF-8 and malformed documents, then look at the replaced bytes, the returned flag, the untouched
 * result and the wording of the error.
 */
#include "common/json.h"

#include <gtest/gtest.h>

using kavri::Json;
using kavri::NonAscii;
using kavri::to_text;

namespace {

struct TextCase {
    // Becomes the suffix of the generated test name, so it must be unique and use only ASCII
    // letters, digits and underscores.
    const char* name;
    Json value;
    const char* raw;
    const char* escaped;
};

class JsonTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, MatchesPythonDumps) {
    const auto& c = GetParam();
    EXPECT_EQ(to_text(c.value, NonAscii::Raw), c.raw);
    EXPECT_EQ(to_text(c.value, NonAscii::Escaped), c.escaped);
}

// Keys go in as z, a, m, so a container that sorts its keys would print a first and fail the
// comparison.
Json ordered_object() {
    Json j = Json::object();
    j["z"] = 1;
    j["a"] = Json::array({true, nullptr, "x"});
    j["m"] = Json::object();
    return j;
}

// Raw and escaped texts differ only where a character lies outside printable ASCII. The emoji is
// U+1F600: less 0x10000 that leaves 0xF600, whose upper ten bits give d83d and lower ten de00.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonTextTest,
    ::testing::Values(
        TextCase{"separators_and_order", ordered_object(), R"({"z": 1, "a": [true, null, "x"], "m": {}})",
                 R"({"z": 1, "a": [true, null, "x"], "m": {}})"},
        TextCase{"cyrillic", Json{{"email", "ж"}}, "{\"email\": \"ж\"}", R"({"email": "\u0436"})"},
        TextCase{"astral_plane_as_surrogates", Json("😀"), "\"😀\"", R"("\ud83d\ude00")"},
        TextCase{"controls_quotes_backslash", Json("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")",
                 R"("a\"b\\c\n\t\u0001")"},
        TextCase{"delete_char", Json("\x7f"), "\"\x7f\"", R"("\u007f")"},
        TextCase{"slash_not_escaped", Json("a/b"), R"("a/b")", R"("a/b")"},
        TextCase{"numbers", Json::array({-3, 1.5, 1e100}), "[-3, 1.5, 1e+100]", "[-3, 1.5, 1e+100]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
    // 0xff can never occur in UTF-8 and 0xc3 lacks its continuation byte, so each yields one
    // U+FFFD, EF BF BD in raw form. The literal is split because \xff would otherwise take the b
    // as another hex digit.
    const Json j = std::string("a\xff" "b\xc3");
    EXPECT_EQ(to_text(j, NonAscii::Escaped), R"("a\ufffdb\ufffd")");
    EXPECT_EQ(to_text(j, NonAscii::Raw), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonText, TryParseReportsFailureWithoutThrowing) {
    // Preset to 7 so that a failed parse that overwrote the result would show.
    Json out = 7;
    std::string error;
    EXPECT_FALSE(kavri::try_parse("{not json", out, &error));
    EXPECT_EQ(out, 7);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(kavri::try_parse(R"({"b": 1, "a": 2})", out));
    EXPECT_EQ(out.begin().key(), "b");  // order of the text is kept
}

// A reply cut off anywhere inside a secret: the failure text names the kind
// and the place, and never carries a byte of what was read.
TEST(JsonText, ParseFailuresNeverQuoteTheInput) {
    const std::string secret = "tOcYjSyFxJt0j3x1j0v0h4q";
    const std::string link = "vless://5f1c2d3e-aaaa-bbbb-cccc-0123456789ab@h:443?pbk=KEY";
    const std::string documents[] = {
        R"({"token": ")" + secret,                                  // unterminated string
        R"({"token": )" + secret + "}",                             // bare word where a value belongs
        R"({"user": {"subscription_link": ")" + link,               // cut inside the link
        R"({"user": {"subscription_link": ")" + link + R"(\q"}})",  // bad escape after it
        R"({"token": ")" + secret + "\x01\"}",                     // control character inside
        "[1e99999" + secret + "]",                                  // number out of range, then junk
        secret,                                                     // no document at all
    };
    for (const auto& text : documents) {
        Json out;
        std::string error;
        ASSERT_FALSE(kavri::try_parse(text, out, &error)) << text;
        EXPECT_FALSE(error.empty());
        // Tries prefixes of 6 characters up to the whole secret, so quoting its beginning fails
        // even when the message cuts it short.
        for (size_t len = 6; len <= secret.size(); ++len)
            ASSERT_EQ(error.find(secret.substr(0, len)), std::string::npos) << error;
        EXPECT_EQ(error.find("5f1c2d3e"), std::string::npos) << error;
        EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    }
}

TEST(JsonText, ParseFailureNamesLineColumnAndOffset) {
    Json out;
    std::string error;
    ASSERT_FALSE(kavri::try_parse("{\n  \"a\": tru\n}", out, &error));
    EXPECT_NE(error.find("line 2 column "), std::string::npos) << error;
    EXPECT_NE(error.find("(char "), std::string::npos) << error;
    // Empty input fails at the very start: line and column count from 1, the character offset from
    // 0.
    ASSERT_FALSE(kavri::try_parse("", out, &error));
    EXPECT_NE(error.find("line 1 column 1 (char 0)"), std::string::npos) << error;
}

}  // namespace
