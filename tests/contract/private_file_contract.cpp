// write_private_file (platform/private_file.h) on either system: the bytes
// whole or not at all, readable by the owner only, and a failure that leaves
// the target as it was.
#include "contract_fixture.h"

#include "platform/private_file.h"

#include <gtest/gtest.h>

using namespace kavri::platform;
using namespace kavri::contract;

namespace {

const std::string kBytes = std::string("session \xd1\x82\xd0\xbe\xd0\xba\xd0\xb5\xd0\xbd \x01\xff") + std::string(1, '\0') + "tail";

}  // namespace

TEST(PrivateFile, WritesTheBytesWholeAndReplacesAnEarlierFile) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "session.pkl";
    std::string error;
    ASSERT_TRUE(write_private_file(target, "first version, longer than the second", error)) << error;
    ASSERT_TRUE(write_private_file(target, kBytes, error)) << error;
    EXPECT_EQ(read_file(target), kBytes);
    // No temporary file is left beside it.
    EXPECT_EQ(entries_in(scratch.path()), 1u);
}

TEST(PrivateFile, OnlyTheOwnerIsGrantedAccess) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "session.pkl";
    std::string error;
    ASSERT_TRUE(write_private_file(target, kBytes, error)) << error;
    expect_owner_only(target);
    // A replaced file gets the same.
    ASSERT_TRUE(write_private_file(target, "again", error)) << error;
    expect_owner_only(target);
}

TEST(PrivateFile, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    ScratchFolder scratch;
    // A folder where the file should go: the final replace must fail.
    const auto target = scratch.path() / "session.pkl";
    std::filesystem::create_directories(target / "inside");
    std::string error;
    EXPECT_FALSE(write_private_file(target, kBytes, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(entries_in(scratch.path()), 1u);
}

TEST(PrivateFile, AMissingFolderIsAFailureWithItsReason) {
    ScratchFolder scratch;
    std::string error;
    EXPECT_FALSE(write_private_file(scratch.path() / "no-such-folder" / "session.pkl", kBytes, error));
    EXPECT_TRUE(says_folder_missing(error)) << error;
}
