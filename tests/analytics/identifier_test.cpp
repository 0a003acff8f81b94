/*
 * Runs get_posthog_user_id against real files in temporary folders and checks three things
 * together: the identifier it returns, what is left on disk and which diagnostic lines were
 * written. A test first lays out the file system, then makes the call, then reads the file back
 * byte by byte. Accepted content has to stay untouched, while unusable content is replaced by a
 * freshly drawn number that is stored for the next call. Where nothing can be stored, the call
 * still returns a number and reports the failure through the line sink that LineCapture swaps in.
 */
#include "analytics/analytics.h"
#include "analytics/test_support.h"
#include "common/diagnostics.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kavri::analytics {
namespace {

using testing::TempDir;

// Binary mode keeps line ends as stored, so a stray "\r\n" would show up in a comparison. A file
// that can't be opened reads as an empty string, which makes the comparison with an identifier
// fail instead of throwing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent folder has to exist already: the stream doesn't create it, and a failed open would
// pass silently. The stream closes on return, so the text is in the file before the code under
// test looks at it.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Tells a newly drawn number from one merely accepted from a file: "0123456789" is valid when
// stored, but a draw starts at 1000000000 and so has no leading zero.
bool is_drawn_identifier(const std::string& id) {
    if (id.size() != 10 || id[0] == '0') return false;
    return id.find_first_not_of("0123456789") == std::string::npos;
}

// Collects diagnostic lines written while it lives.
class LineCapture {
public:
    // lines_ is already constructed when the sink is installed, so a line may arrive at once. The
    // sink holds this object's address, so it must not stay installed after the object is gone.
    LineCapture() {
        previous_ = set_line_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    // Puts the earlier sink back before the members are destroyed. Captures that overlap must
    // therefore end in reverse order of their creation, as scopes do.
    ~LineCapture() { set_line_sink(std::move(previous_)); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    LineSink previous_;
    std::vector<std::string> lines_;
};

struct StoredCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<std::string> expected;  // nullopt: replaced by a drawn identifier
};

// GoogleTest prints the parameter through this operator, so a failure shows the case name.
std::ostream& operator<<(std::ostream& os, const StoredCase& c) { return os << c.name; }

class StoredIdentifier : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredIdentifier, FollowsTheStoredFileRules) {
    const auto& c = GetParam();
    TempDir tmp;
    const auto file = tmp.path() / "KAVRIVPN" / "posthog.txt";
    if (c.content) {
        std::filesystem::create_directories(file.parent_path());
        write_file(file, *c.content);
    }
    // Taken before the call, because a rewrite with identical bytes would pass the content check
    // and show up only in the time stamp. Without a file there is no time to read, and the default
    // value goes unused.
    const auto before = c.content ? std::filesystem::last_write_time(file) : std::filesystem::file_time_type{};
    LineCapture lines;

    const std::string id = get_posthog_user_id(file);

    // The message is evaluated only when the check fails, so front() isn't reached on an empty
    // list.
    EXPECT_TRUE(lines.lines().empty()) << lines.lines().front();
    if (c.expected) {
        EXPECT_EQ(id, *c.expected);
        // Compared with the raw content, not with the identifier: for "  4815162342 \t" the blanks
        // are dropped from the result but stay in the file.
        EXPECT_EQ(read_file(file), *c.content) << "an accepted file is not rewritten";
        EXPECT_EQ(std::filesystem::last_write_time(file), before);
    } else {
        EXPECT_TRUE(is_drawn_identifier(id)) << id;
        EXPECT_EQ(read_file(file), id) << "stored as bare digits, no line end";
        EXPECT_EQ(get_posthog_user_id(file), id) << "the next run reads it back";
    }
}

// Blanks and line ends around ten digits are tolerated, anything else leads to a new draw.
// "+481516234" and "48151x2342" are ten characters long, so a length check alone would let them
// in; "48151 62342" would give ten digits if inner blanks were dropped too.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredIdentifier,
    ::testing::Values(StoredCase{"ten_digits", "4815162342", "4815162342"},
                      StoredCase{"leading_zero", "0123456789", "0123456789"},
                      StoredCase{"blanks_around", "  4815162342 \t", "4815162342"},
                      StoredCase{"line_end", "4815162342\n", "4815162342"},
                      StoredCase{"windows_line_end", "4815162342\r\n", "4815162342"},
                      StoredCase{"no_file", std::nullopt, std::nullopt},
                      StoredCase{"nine_digits", "481516234", std::nullopt},
                      StoredCase{"eleven_digits", "48151623420", std::nullopt},
                      StoredCase{"letters", "48151x2342", std::nullopt},
                      StoredCase{"inner_blank", "48151 62342", std::nullopt},
                      StoredCase{"signed", "+481516234", std::nullopt},
                      StoredCase{"empty", "", std::nullopt},
                      StoredCase{"blanks_only", " \n", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Identifier, CreatesMissingParentFolders) {
    TempDir tmp;
    const auto file = tmp.path() / "Roaming" / "deeper" / "KAVRIVPN" / "posthog.txt";
    const std::string id = get_posthog_user_id(file);
    EXPECT_TRUE(is_drawn_identifier(id));
    EXPECT_EQ(read_file(file), id);
}

// A folder that can't be made or written, in ways that hold for root too.
struct UnusableCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the case list capture nothing.
    void (*prepare)(const std::filesystem::path& root);
    const char* file;  // relative to root
};

std::ostream& operator<<(std::ostream& os, const UnusableCase& c) { return os << c.name; }

class UnusableFolder : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableFolder, GivesAOneRunIdentifierAndTheDiagnosticLine) {
    const auto& c = GetParam();
    TempDir tmp;
    c.prepare(tmp.path());
    const auto file = tmp.path() / c.file;
    std::vector<std::string> ids;
    // Two calls on the same unusable path stand for two runs. The capture is created anew in each
    // round, so the count of one line applies to that call alone.
    for (int run = 0; run < 2; ++run) {
        LineCapture lines;
        ids.push_back(get_posthog_user_id(file));
        // Stops the test on a mismatch, since the checks below index the first line.
        ASSERT_EQ(lines.lines().size(), 1u);
        EXPECT_EQ(lines.lines()[0].rfind("Error handling Posthog ID: ", 0), 0u) << lines.lines()[0];
        // The line must say something after the prefix, not just carry it.
        EXPECT_GT(lines.lines()[0].size(), std::string("Error handling Posthog ID: ").size());
        EXPECT_TRUE(is_drawn_identifier(ids.back())) << ids.back();
    }
    // Two uniform draws from nine billion values coincide about once in nine billion runs, so
    // equality points to a remembered number.
    EXPECT_NE(ids[0], ids[1]) << "nothing stored, each run draws again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFolder,
    ::testing::Values(
        UnusableCase{"parent_is_a_file",
                     [](const std::filesystem::path& root) { write_file(root / "Roaming", "not a folder"); },
                     "Roaming/KAVRIVPN/posthog.txt"},
        UnusableCase{"data_folder_is_a_file",
                     [](const std::filesystem::path& root) { write_file(root / "KAVRIVPN", "not a folder"); },
                     "KAVRIVPN/posthog.txt"},
        UnusableCase{"id_file_is_a_folder",
                     [](const std::filesystem::path& root) {
                         std::filesystem::create_directories(root / "KAVRIVPN" / "posthog.txt");
                     },
                     "KAVRIVPN/posthog.txt"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// What sits at the identifier's name may be planted by someone else: it is
// never written through, never waited on, and replaced by a regular file.
TEST(Identifier, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone) {
    TempDir tmp;
    const auto file = tmp.path() / "KAVRIVPN" / "posthog.txt";
    std::filesystem::create_directories(file.parent_path());
    const auto victim = tmp.path() / "victim.txt";
    write_file(victim, "precious");
    std::filesystem::create_symlink(victim, file);

    const std::string id = get_posthog_user_id(file);

    EXPECT_TRUE(is_drawn_identifier(id)) << id;
    EXPECT_EQ(read_file(victim), "precious");
    // read_file follows links, so the content check alone couldn't tell a replaced link from one
    // written through.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(read_file(file), id);
}

TEST(Identifier, AFifoAtTheNameIsNotWaitedOnAndIsReplaced) {
    TempDir tmp;
    const auto file = tmp.path() / "KAVRIVPN" / "posthog.txt";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(kavri::testing::make_fifo(file));
    std::string id;
    // Opening a FIFO for reading normally blocks until a writer appears, hence the guarded call.
    // The assertion ends the test before id is looked at if the call didn't finish.
    ASSERT_TRUE(kavri::testing::finishes_without_waiting_on(file, [&] { id = get_posthog_user_id(file); }));
    EXPECT_TRUE(is_drawn_identifier(id)) << id;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(read_file(file), id);
}

TEST(Identifier, AHugeFileIsNoIdentifierFile) {
    TempDir tmp;
    const auto file = tmp.path() / "KAVRIVPN" / "posthog.txt";
    std::filesystem::create_directories(file.parent_path());
    // Trimmed, these 8388618 bytes would be a valid identifier, so it is the size that has to rule
    // the file out.
    write_file(file, "4815162342" + std::string(8 << 20, ' '));
    const std::string id = get_posthog_user_id(file);
    EXPECT_NE(id, "4815162342");
    EXPECT_EQ(read_file(file), id);
}

TEST(Identifier, DrawsSpreadOverTheWholeRange) {
    // Uniform over 1000000000..9999999999: the first digit takes every value 1-9.
    TempDir tmp;
    std::set<char> first_digits;
    for (int i = 0; i < 300; ++i) {
        // A folder of its own for every draw; with a shared path the first number would be read
        // back 300 times.
        const auto file = tmp.path() / std::to_string(i) / "posthog.txt";
        first_digits.insert(get_posthog_user_id(file)[0]);
    }
    // With uniform draws, the chance that 300 of them miss some first digit is about 9 *
    // (8/9)^300, roughly 4 in 10^15, so the check doesn't fail by bad luck.
    EXPECT_EQ(first_digits.size(), 9u);
    EXPECT_EQ(first_digits.count('0'), 0u);
}

}  // namespace
}  // namespace kavri::analytics
