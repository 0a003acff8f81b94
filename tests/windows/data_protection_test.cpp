/*
 * Checks that protected bytes come back exactly or not at all, and that a private file is written
 * whole, for its owner alone, or not at all. Results are judged from outside the code under test:
 * files are read back as raw bytes, and the access list is fetched from the system and compared
 * with the SID in this process's own token. The file tests each work in their own scratch folder,
 * so counting its entries afterwards shows whether a temporary file stayed behind.
 */
#include "platform/data_protection.h"
#include "platform/private_file.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <sstream>

using namespace kavri::platform;
using kavri::wintest::ScratchFolder;

namespace {

std::string read_file(const std::filesystem::path& path) {
    // Binary mode matters: a text stream on Windows would turn "\r\n" into "\n" and hide a
    // difference. A file that can't be opened reads as "".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes that careless handling would lose: UTF-8 letters, a control byte, 0xFF, which is never
// valid in UTF-8, and a NUL. The NUL is added as a string of its own because building from a
// literal stops at the first one, which would drop "tail".
const std::string kToken = std::string("tok-9f8e7d6c5b4a-Привет-\x01\xff") + std::string(1, '\0') + "tail";

// The current user's SID as text ("S-1-5-21-...").
std::string current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // This first call has no buffer and is meant to fail; it only reports the size needed, and the
    // second call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    LPSTR text = nullptr;
    // The SID pointer leads into the buffer, so the buffer has to live until the text is made.
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::string sid = text ? text : "";
    LocalFree(text);
    return sid;
}

// Holds copies, so an entry stays valid after the security descriptor it came from is freed.
struct AccessEntry {
    std::string sid;
    BYTE type;
    ACCESS_MASK mask;
};

// The file's access list as stored, entry by entry; `protected_list` tells
// whether it is shielded from the folder's inheritable entries.
std::vector<AccessEntry> access_list(const std::filesystem::path& path, bool& has_list, bool& protected_list) {
    // The list lies inside the descriptor's memory, so only the descriptor is freed, and not
    // before the last entry is read.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<AccessEntry> entries;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           &dacl, nullptr, &sd);
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << kavri::wintest::win_error(rc);
    // A missing list and an empty one both give no entries but mean opposite things, access for
    // everyone and for no one, hence the separate flag.
    has_list = dacl != nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (sd) GetSecurityDescriptorControl(sd, &control, &revision);
    protected_list = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        // Other kinds may keep the SID at another offset, so only their type is recorded. Allowed
        // and denied entries share one layout, which lets the cast below serve both.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
            entries.push_back({"(other ace type)", header->AceType, 0});
            continue;
        }
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        LPSTR text = nullptr;
        // SidStart is the first part of the SID itself, so its address is the SID's address.
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&ace->SidStart), &text);
        entries.push_back({text ? text : "?", header->AceType, ace->Mask});
        LocalFree(text);
    }
    if (sd) LocalFree(sd);
    return entries;
}

}  // namespace

TEST(DataProtection, ProtectedBytesHideTheTokenAndUnprotectToItExactly) {
    DataProtection protection("unused-on-windows");
    const ProtectedResult sealed = protection.protect(kToken);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    // The readable start of the token is enough to search for: finding it would mean the text was
    // stored in the clear.
    EXPECT_EQ(sealed.data.find("tok-9f8e7d6c5b4a"), std::string::npos);
    EXPECT_GT(sealed.data.size(), kToken.size());

    const ProtectedResult opened = protection.unprotect(sealed.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.data, kToken);
    EXPECT_TRUE(opened.error.empty());
}

TEST(DataProtection, DamagedBytesDontUnprotect) {
    DataProtection protection("unused-on-windows");
    const ProtectedResult sealed = protection.protect(kToken);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    const std::string& blob = sealed.data;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"cut in half", blob.substr(0, blob.size() / 2)},
        {"last byte missing", blob.substr(0, blob.size() - 1)},
        {"all zero", std::string(blob.size(), '\0')},
        {"not a blob at all", "this was never protected by anyone, only typed"},
        {"the plain token", kToken},
    };
    for (const Case& c : cases) {
        const ProtectedResult r = protection.unprotect(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        // A failure must hand back no bytes, so a caller can't mistake part of a token for a whole
        // one.
        EXPECT_TRUE(r.data.empty()) << c.what;
        EXPECT_NE(r.error.find("CryptUnprotectData"), std::string::npos) << c.what << ": " << r.error;
    }
}

TEST(PrivateFile, WritesTheBytesWholeAndReplacesAnEarlierFile) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "session.pkl";
    std::string error;
    ASSERT_TRUE(write_private_file(target, "first version, longer than the second", error)) << error;
    ASSERT_TRUE(write_private_file(target, kToken, error)) << error;
    EXPECT_EQ(read_file(target), kToken);
    // No temporary file is left beside it.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(PrivateFile, OnlyTheOwnerIsGrantedAccess) {
    ScratchFolder scratch;
    const auto target = scratch.path() / "session.pkl";
    std::string error;
    ASSERT_TRUE(write_private_file(target, kToken, error)) << error;

    bool has_list = false, protected_list = false;
    const auto entries = access_list(target, has_list, protected_list);
    // No access list at all would grant everyone everything.
    ASSERT_TRUE(has_list);
    // Wine keeps no access list of its own for a file: it shows one made from
    // the Unix mode, always with the system account and never protected.
    if (!kavri::wintest::running_under_wine()) {
        EXPECT_TRUE(protected_list) << "the folder's entries would be inherited";
    }
    const std::string me = current_user_sid();
    // An empty SID would match no entry and make the checks below blame the file for a failed
    // lookup.
    ASSERT_FALSE(me.empty());
    // Stays false when the list has no entry for this user, so an empty list fails too.
    bool mine = false;
    for (const auto& e : entries) {
        // A denial gives nobody access, so it can't break the owner-only rule.
        if (e.type != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (e.sid == me) {
            mine = (e.mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) == (FILE_GENERIC_READ | FILE_GENERIC_WRITE) ||
                   (e.mask & (GENERIC_ALL | FILE_ALL_ACCESS)) != 0;
            continue;
        }
        // S-1-5-18 is the local system account. The exception holds under Wine alone; on Windows
        // even that account's entry fails the test.
        const bool wine_system_entry = kavri::wintest::running_under_wine() && e.sid == "S-1-5-18";
        EXPECT_TRUE(wine_system_entry) << "access granted to " << e.sid;
    }
    EXPECT_TRUE(mine) << "the owner can't read and write it";
}

TEST(PrivateFile, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    ScratchFolder scratch;
    // A folder where the file should go: the final replace must fail.
    const auto target = scratch.path() / "session.pkl";
    // The inner folder keeps the target from being empty, and its survival shows later that the
    // target was not cleared away to make room.
    std::filesystem::create_directories(target / "inside");
    std::string error;
    EXPECT_FALSE(write_private_file(target, kToken, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
        (void)e;
        ++entries;
    }
    // The one entry is the target folder itself; the iterator doesn't descend, so the inner folder
    // isn't counted.
    EXPECT_EQ(entries, 1u);
}

TEST(PrivateFile, AMissingFolderIsAFailureWithItsReason) {
    ScratchFolder scratch;
    std::string error;
    EXPECT_FALSE(write_private_file(scratch.path() / "no-such-folder" / "session.pkl", kToken, error));
    // Code 3 is the system's "path not found", which points at the missing folder; a missing file
    // would be code 2.
    EXPECT_NE(error.find("error 3"), std::string::npos) << error;
}
