// read_regular_file (platform/regular_file.h) on either system, and the
// reading loop both share.
#include "contract_fixture.h"

#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kavri::platform {
namespace {

class RegularFile : public ::testing::Test {
protected:
    std::filesystem::path file_of(std::size_t bytes) const {
        const auto path = folder.path() / ("f" + std::to_string(bytes));
        std::ofstream(path, std::ios::binary) << pattern(bytes);
        return path;
    }
    static std::string pattern(std::size_t bytes) {
        std::string s(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }

    contract::ScratchFolder folder;
};

// A file is read whole up to its limit, whatever the limit's size; one byte
// over it is refused.
TEST_F(RegularFile, IsReadWholeUpToItsLimit) {
    struct Case {
        std::size_t bytes, limit;
        FileReadOutcome outcome;
    };
    const Case cases[] = {
        {0, 4096, FileReadOutcome::Read},
        {10, 16 * 1024 * 1024, FileReadOutcome::Read},
        {5000, 5000, FileReadOutcome::Read},
        {5001, 5000, FileReadOutcome::Unsuitable},
        {300000, 1 << 20, FileReadOutcome::Read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, limit " + std::to_string(c.limit));
        const FileRead read = read_regular_file(file_of(c.bytes), c.limit);
        EXPECT_EQ(read.outcome, c.outcome) << read.error;
        if (c.outcome == FileReadOutcome::Read) {
            EXPECT_EQ(read.bytes, pattern(c.bytes));
        }
    }
}

TEST_F(RegularFile, NothingAtTheNameIsMissingAndAFolderIsNoFileOfOurs) {
    EXPECT_EQ(read_regular_file(folder.path() / "absent", 4096).outcome, FileReadOutcome::Missing);
    const FileRead read = read_regular_file(folder.path(), 4096);
    EXPECT_EQ(read.outcome, FileReadOutcome::Unsuitable);
    EXPECT_FALSE(read.error.empty());
}

#ifndef _WIN32
// A file whose size says nothing of what it holds (the kernel's files say 0)
// is still read to its end. (Linux only: Windows has no such files.)
TEST_F(RegularFile, AFileLongerThanItsSizeSaidIsReadToItsEnd) {
    const FileRead read = read_regular_file("/proc/self/maps", 1 << 20, FinalLink::Follow);
    ASSERT_EQ(read.outcome, FileReadOutcome::Read) << read.error;
    EXPECT_GT(read.bytes.size(), 4096u) << "the buffer must grow past its first size";
    EXPECT_EQ(read.bytes.back(), '\n');
}
#endif

// The shared loop: a source that hands out more than the size first seen
// (a file that grew) is read to its end, or to one byte past the limit,
// which tells the caller it is too large.
TEST(ReadToEnd, ReadsPastTheSizeSeenButNeverPastTheLimit) {
    struct Case {
        std::size_t size_seen, holds, limit, expected;
    };
    const Case cases[] = {
        {10, 10, 100, 10},        // as seen
        {10, 9000, 100000, 9000},  // grew: the buffer grows with it
        {10, 9000, 5000, 5001},    // grew past the limit: one byte more than allowed
        {0, 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size_seen) + " seen, " + std::to_string(c.holds) + " held");
        std::size_t given = 0;
        std::string bytes;
        ASSERT_TRUE(read_to_end(bytes, c.size_seen, c.limit, [&](char* buffer, std::size_t room) {
            const std::size_t n = std::min(room, std::min<std::size_t>(c.holds - given, 700));
            for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (given + i) % 26);
            given += n;
            return static_cast<long long>(n);
        }));
        std::string expected(c.expected, '\0');
        for (std::size_t i = 0; i < c.expected; ++i) expected[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(bytes, expected);
    }
}

TEST(ReadToEnd, AFailedReadKeepsWhatCameBefore) {
    int calls = 0;
    std::string bytes;
    EXPECT_FALSE(read_to_end(bytes, 100, 1000, [&](char* buffer, std::size_t) {
        if (calls++ > 0) return -1LL;
        buffer[0] = 'x';
        return 1LL;
    }));
    EXPECT_EQ(bytes, "x");
}

}  // namespace
}  // namespace kavri::platform
