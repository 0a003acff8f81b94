// DataProtection (platform/data_protection.h) on either system: the token
// protected for this user hides it, unprotects to it exactly, and damaged
// bytes never unprotect. (Linux: no secret service answers in the tests, so
// the key is in the folder's key file; the secret service's own cases are
// Linux-only, tests/platform/data_protection_test.cpp.)
#include "contract_fixture.h"

#include "platform/data_protection.h"

#include <gtest/gtest.h>

using namespace kavri::platform;
using namespace kavri::contract;

namespace {

const std::string kToken = std::string("tok-9f8e7d6c5b4a-Привет-\x01\xff") + std::string(1, '\0') + "tail";

// Whether the failure says it was the unprotecting that failed (Windows:
// CryptUnprotectData; Linux: any reason).
bool names_the_failure(const std::string& error) {
    if (kWindows) return error.find("CryptUnprotectData") != std::string::npos;
    return !error.empty();
}

}  // namespace

TEST(DataProtection, ProtectedBytesHideTheTokenAndUnprotectToItExactly) {
    ScratchFolder folder;
    const DataProtection protection(folder.path());
    const ProtectedResult sealed = protection.protect(kToken);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    EXPECT_EQ(sealed.data.find("tok-9f8e7d6c5b4a"), std::string::npos);
    EXPECT_GT(sealed.data.size(), kToken.size());

    const ProtectedResult opened = DataProtection(folder.path()).unprotect(sealed.data);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.data, kToken);
    EXPECT_TRUE(opened.error.empty());
}

TEST(DataProtection, DamagedBytesDontUnprotect) {
    ScratchFolder folder;
    const DataProtection protection(folder.path());
    const ProtectedResult sealed = protection.protect(kToken);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    const std::string& blob = sealed.data;
    const struct {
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
    for (const auto& c : cases) {
        const ProtectedResult r = protection.unprotect(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.data.empty()) << c.what;
        EXPECT_TRUE(names_the_failure(r.error)) << c.what << ": " << r.error;
    }
}

TEST(DataProtection, NoSingleChangedBitUnprotects) {
    if (under_wine()) GTEST_SKIP() << "Wine's CryptUnprotectData accepts many single-bit changes of a blob";
    ScratchFolder folder;
    const DataProtection protection(folder.path());
    const ProtectedResult sealed = protection.protect(kToken);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    for (size_t bit = 0; bit < sealed.data.size() * 8; ++bit) {
        std::string changed = sealed.data;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
        const ProtectedResult r = protection.unprotect(changed);
        EXPECT_FALSE(r.ok && r.data == kToken) << "bit " << bit;
    }
}
