/*
 * Checks the quoting of Windows arguments in two ways: against exact expected text, and by a round
 * trip. For the round trip, windows_split takes a joined command line apart again and must give
 * back the same arguments. It works on plain strings, so no Windows call is needed.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

using kavri::platform::join_windows_command_line;
using kavri::platform::quote_windows_argument;

namespace {

// Splits a command line the way CommandLineToArgvW and the C runtime do:
// 2n backslashes before a quote are n backslashes and the quote toggles
// quoting; 2n+1 are n backslashes and a literal quote; other backslashes are
// literal; blanks outside quotes separate arguments.
std::vector<std::string> windows_split(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    // have_arg tells an empty quoted argument from none at all: "" sets it and is stored as an
    // empty string, while repeated blanks store nothing.
    bool in_quotes = false, have_arg = false;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                // Three backslashes and a quote give one backslash and a literal quote, which is
                // consumed here. With two, the quote is left for the next round, where it toggles
                // quoting.
                if (n % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            have_arg = true;
        } else if (c == '"') {
            in_quotes = !in_quotes;
            have_arg = true;
            ++i;
        } else if ((c == ' ' || c == '\t') && !in_quotes) {
            if (have_arg) args.push_back(current);
            current.clear();
            have_arg = false;
            ++i;
        } else {
            current += c;
            have_arg = true;
            ++i;
        }
    }
    if (have_arg) args.push_back(current);
    return args;
}

}  // namespace

TEST(WindowsCommandLine, QuotesEachArgumentByTheParsersRules) {
    const struct {
        std::string argument, quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"C:\\Program Files\\KAVRI VPN\\kavrivpn.exe", "\"C:\\Program Files\\KAVRI VPN\\kavrivpn.exe\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"\\\\server\\share\\", "\"\\\\server\\share\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, ArgumentsCannotSplitOrInjectOthers) {
    const std::vector<std::string> args = {
        "C:\\Apps\\kavrivpn.exe", "x\" \"--evil", "trailing\\", "two\\\\", "\"", "\\\"", "tab\there", "", "пример",
    };
    EXPECT_EQ(windows_split(join_windows_command_line(args)), args);
}

TEST(WindowsCommandLine, JoinsWithSingleBlanks) {
    EXPECT_EQ(join_windows_command_line({"a", "b c"}), "\"a\" \"b c\"");
    EXPECT_EQ(join_windows_command_line({}), "");
}
