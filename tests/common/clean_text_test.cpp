// Outside text in lines and labels: nothing of it acts on a terminal or
// reorders what a label shows.
#include "common/clean_text.h"
#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kavri::display_text;
using kavri::printable_line;

TEST(CleanText, LinesShowControlsAsVisibleEscapes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Frankfurt 1", "Frankfurt 1"},
        {"Сервер\tДЕ", "Сервер\tДЕ"},                                          // tab and Cyrillic kept
        {"x\x1b]0;owned\x07y", "x\\x1b]0;owned\\x07y"},                         // window-title change
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                                   // clear screen
        {std::string("a\0b", 3), "a\\x00b"},                                    // NUL
        {"line\rover\nnext", "line\\x0dover\\x0anext"},                          // one line stays one line
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},                                 // C1 CSI as UTF-8
        {"raw \x9b" "31m", "raw \\x9b31m"},                                     // a lone 8-bit CSI byte
        {"\xe2\x80\xae" "gnp.exe", "\\u202egnp.exe"},                            // RIGHT-TO-LEFT OVERRIDE
        {"a\xe2\x80\xaa" "b\xe2\x80\xab" "c\xe2\x80\xac" "d\xe2\x80\xad" "e",          // the embeddings, PDF, LRO
         "a\\u202ab\\u202bc\\u202cd\\u202de"},
        {"\xe2\x81\xa6" "x\xe2\x81\xa7" "y\xe2\x81\xa8" "z\xe2\x81\xa9",               // the isolates and PDI
         "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"a\xe2\x80\x8f" "b\xe2\x80\x8e" "c\xd8\x9c" "d", "a\\u200fb\\u200ec\\u061cd"},     // RLM, LRM, ALM
        {"one\xe2\x80\xa8" "two\xe2\x80\xa9" "three", "one\\u2028two\\u2029three"},  // line, paragraph separators
        {"\xe2\x80\xaf" "nbsp \xe2\x81\xa0" "wj", "\xe2\x80\xaf" "nbsp \xe2\x81\xa0" "wj"},  // neighbours kept
    };
    for (const auto& c : cases) EXPECT_EQ(printable_line(c.in), c.out) << c.out;
}

TEST(CleanText, LabelsDropControlsAndDirectionOverrides) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Германия", "Германия"},
        {"\xe2\x80\xae" "gnp.exe", "gnp.exe"},                                  // RIGHT-TO-LEFT OVERRIDE
        {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c", "abc"},                           // isolates
        {"a\xe2\x80\x8f" "b", "ab"},                                            // RIGHT-TO-LEFT MARK
        {"x\x1b[31my\x07", "x[31my"},
        {"bad\xff", "bad\xef\xbf\xbd"},
        {"\xc2\x85" "next", "next"},                                            // C1 NEXT LINE
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.in), c.out) << c.out;
}

TEST(CleanText, EveryDiagnosticLineIsPrintable) {
    std::vector<std::string> lines;
    auto previous = kavri::set_line_sink([&](std::string_view l) { lines.emplace_back(l); });
    kavri::write_line("Selected server: \x1b]0;pwned\x07" "Frankfurt");
    kavri::write_line("API Response from x: {'name': '\xe2\x80\xae" "gnp.exe'}");
    kavri::set_line_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Selected server: \\x1b]0;pwned\\x07Frankfurt");
    EXPECT_EQ(lines[1], "API Response from x: {'name': '\\u202egnp.exe'}");
}

}  // namespace
